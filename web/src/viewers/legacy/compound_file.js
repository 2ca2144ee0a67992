// The Office 97-2003 container: a compound file (a small file system of
// storages and streams), read by SheetJS's compound-file reader, and the
// little-endian integers that the streams inside it are made of.

import { CFB } from '@e965/xlsx';

/** The unsigned 16-bit value at `offset`; bytes past the end read as 0. */
export function readU16LE(bytes, offset) {
  return (bytes[offset] | (bytes[offset + 1] << 8)) & 0xffff;
}

/** The unsigned 32-bit value at `offset`; bytes past the end read as 0. */
export function readU32LE(bytes, offset) {
  // The top byte is weighted rather than shifted, so that values from 2^31 up stay positive.
  return (bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16)) + (bytes[offset + 3] | 0) * 0x1000000;
}

/**
 * The compound-file container of the file.
 * @param {ArrayBuffer|Uint8Array} data
 */
export function openCompoundFile(data) {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  try {
    return CFB.read(bytes, { type: 'array' });
  } catch {
    throw new Error('不是有效的 Office 97-2003 檔案');
  }
}

const lastName = (path) => path.replace(/\/$/, '').split('/').pop();

/**
 * The path of the stream `name` (letter case ignored): the root's own
 * stream when it has one, else the first entry anywhere whose last name
 * matches. An embedded object's storage (under ObjectPool) can hold
 * streams of the same names as the document's own.
 * @returns {string|null}
 */
export function streamPath(cfb, name) {
  const paths = cfb?.FullPaths || [];
  const wanted = String(name).toUpperCase();
  const own = storageStream(cfb, paths[0] || '', wanted);
  if (own !== null) return own;
  const entry = CFB.find(cfb, name);
  const at = entry ? cfb.FileIndex.indexOf(entry) : -1;
  return at >= 0 ? paths[at] : null;
}

/** The path of the stream `name` directly inside the storage at `storage` (a path ending in "/"). */
function storageStream(cfb, storage, upperName) {
  const paths = cfb?.FullPaths || [];
  const full = (storage + upperName).toUpperCase();
  for (let i = 0; i < paths.length; i++) {
    if (cfb.FileIndex[i]?.type === 2 && paths[i].toUpperCase() === full) return paths[i];
  }
  return null;
}

function contentAt(cfb, path) {
  if (path === null) return null;
  const entry = cfb.FileIndex[cfb.FullPaths.indexOf(path)];
  const content = entry?.content;
  if (!content || !content.length) return null;
  return content instanceof Uint8Array ? content : Uint8Array.from(content);
}

/**
 * The bytes of the stream `name`, or null when there is none or it is empty.
 * @returns {Uint8Array|null}
 */
export function streamBytes(cfb, name) {
  return contentAt(cfb, streamPath(cfb, name));
}

/**
 * The bytes of the stream `name` beside the stream at `path` (in the same
 * storage), or null.
 * @returns {Uint8Array|null}
 */
export function siblingStreamBytes(cfb, path, name) {
  const storage = path.slice(0, path.length - lastName(path).length);
  return contentAt(cfb, storageStream(cfb, storage, String(name).toUpperCase()));
}
