// ZIP packages for saved workbooks, compressed by the platform's own
// deflate (CompressionStream) instead of a deflate in JS, which takes
// longer than writing the parts themselves on a large workbook.
import { crc32 } from '../../lib/crc32.js';

/**
 * A part deflated as its bytes come, so that only its packed bytes stay:
 * each chunk `write`n in turn (and awaited), then `end` answers the part
 * as zipPackage takes it ready packed.
 * @returns {{write: (bytes: Uint8Array) => Promise<void>, end: () => Promise<{crc: number, size: number, body: Uint8Array[]}>}}
 */
export function deflatingPart() {
  const stream = new CompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  const body = [];
  const read = (async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      body.push(value);
    }
  })();
  // (a failure is the writer's to answer; a part given up midway is not read)
  read.catch(() => {});
  let crc = 0;
  let size = 0;
  return {
    async write(bytes) {
      crc = crc32([bytes], crc);
      size += bytes.length;
      await writer.write(bytes);
    },
    async end() {
      await writer.close();
      await read;
      return { crc, size, body };
    },
  };
}

/**
 * The part of `chunks` packed, each chunk deflated as it comes: from a
 * generator, only the chunk in hand and the packed bytes are kept.
 * @param {Iterable<Uint8Array>} chunks
 */
export async function packedPart(chunks) {
  const part = deflatingPart();
  for (const c of chunks) await part.write(c);
  return part.end();
}

const total = (chunks) => chunks.reduce((n, c) => n + c.length, 0);

function dosTime(d) {
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((Math.max(d.getFullYear(), 1980) - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

/**
 * A ZIP package of `entries` in their order; each is deflated unless `store`.
 * Parts are given as lists of byte chunks so a large part is never copied
 * into one buffer before it is compressed, or `packed` already (see
 * deflatingPart).
 * @param {({name: string, chunks: Uint8Array[], store?: boolean}|{name: string, packed: {crc: number, size: number, body: Uint8Array[]}})[]} entries
 * @returns {Promise<Uint8Array>}
 */
export async function zipPackage(entries, { compress = true } = {}) {
  const enc = new TextEncoder();
  const { time, date } = dosTime(new Date());
  const pieces = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = enc.encode(entry.name);
    const deflate = !!entry.packed || (compress && !entry.store);
    const { crc, size, body } = entry.packed || (deflate
      ? await packedPart(entry.chunks)
      : { crc: crc32(entry.chunks), size: total(entry.chunks), body: entry.chunks });
    const packed = deflate ? total(body) : size;
    const head = new DataView(new ArrayBuffer(30));
    head.setUint32(0, 0x04034b50, true);
    head.setUint16(4, 20, true);
    head.setUint16(6, 0x0800, true); // names in UTF-8
    head.setUint16(8, deflate ? 8 : 0, true);
    head.setUint16(10, time, true);
    head.setUint16(12, date, true);
    head.setUint32(14, crc, true);
    head.setUint32(18, packed, true);
    head.setUint32(22, size, true);
    head.setUint16(26, name.length, true);
    pieces.push(new Uint8Array(head.buffer), name, ...body);
    const dir = new DataView(new ArrayBuffer(46));
    dir.setUint32(0, 0x02014b50, true);
    dir.setUint16(4, 20, true);
    dir.setUint16(6, 20, true);
    for (let i = 8; i < 28; i += 1) dir.setUint8(i, head.getUint8(i - 2));
    dir.setUint16(28, name.length, true);
    dir.setUint32(42, offset, true);
    central.push(new Uint8Array(dir.buffer), name);
    offset += 30 + name.length + packed;
  }
  const dirSize = total(central);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, dirSize, true);
  end.setUint32(16, offset, true);
  const all = [...pieces, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(total(all));
  let at = 0;
  for (const c of all) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
