// The text converters and PDF writers in headless Chromium, where the page's
// own build of html-to-docx runs, with the files checked by other tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, pdfInfo, rasterize, ink, difference, readDocx, docxHtml, pythonDocxText } from './text_tools.js';

let env;
let page;
let beacon = 0; // requests for the address that hostile markup points at

before(async () => {
  env = await open(TEST_DIST, {});
  page = await env.page('/tests/pages/text_convert.html');
  await page.route('**/beacon*', (route) => {
    beacon += 1;
    route.fulfill({ status: 204, body: '' });
  });
  await page.waitForFunction(() => window.ready === true);
});
after(() => env?.close());

/** Runs `fn(convert, arg)` in the page and brings back the bytes it yields. */
async function bytesFrom(fn, arg) {
  const b64 = await page.evaluate(
    async ([src, a]) => {
      // eslint-disable-next-line no-new-func
      const bytes = await new Function('convert', 'arg', `return (${src})(convert, arg)`)(window.convert, a);
      const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      let s = '';
      for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000));
      return btoa(s);
    },
    [fn.toString(), arg],
  );
  return fromBase64(b64);
}

test('htmlToText: line rules, entities, and nothing in the markup loads or runs', async () => {
  const cases = [
    ['<p>a</p><p>b</p>', 'a\nb\n'],
    ['a<br><br/><BR ><br />b', 'a\n\nb'],
    ['<table><tr><td>x</td><td>y</td></tr></table>', 'xy\n'],
    ['&lt;tag&gt;', '<tag>'],
    ['<H2>t</H2><ul><li>1</li><LI>2</LI></ul>', 't\n1\n2\n'],
    ['<div>a</div>\n\n\n\n<pre>  b\t</pre>', 'a\n\n  b\t\n'],
    ['<p>a</p >b', 'ab'],
  ];
  for (const [html, want] of cases) {
    assert.equal(await page.evaluate((h) => window.convert.htmlToText(h), html), want, html);
  }
  const hostile =
    `<img src="${env.url}/beacon?img" onerror="window.__ran=(window.__ran||0)+1">` +
    '<svg><script>window.__ran=(window.__ran||0)+1</script></svg>' +
    `<iframe src="${env.url}/beacon?frame"></iframe><p>safe</p>`;
  const text = await page.evaluate((h) => window.convert.htmlToText(h), hostile);
  assert.match(text, /safe/);
  await page.waitForTimeout(300); // an image request or handler would have happened by now
  assert.equal(await page.evaluate(() => window.__ran ?? 0), 0, 'no handler or script ran');
  assert.equal(beacon, 0, 'nothing was fetched');
});

/** The body's text runs in order, a page break as ⤓. */
const runs = (xml) => [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>|<w:br w:type="page"\/>/g)].map((m) => m[1] ?? '⤓').join('');

/** A core property as an XML reader reads it: the element's text, references decoded. */
function coreField(xml, name) {
  const m = new RegExp(`<${name}>([^<]*)</${name}>`).exec(xml);
  const refs = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
  return m && m[1].replace(/&(#\d+|\w+);/g, (_, r) => (r[0] === '#' ? String.fromCharCode(Number(r.slice(1))) : refs[r]));
}

test('htmlToDocx: loaded on first use; core properties, bold, table, page break, empty paragraph', async () => {
  const loadedBefore = await page.evaluate(() => performance.getEntriesByType('resource').some((e) => /html-to-docx/.test(e.name)));
  assert.equal(loadedBefore, false, 'the DOCX writer is not fetched with the converters');

  const html =
    '<p><strong>粗體 bold</strong> plain</p>' +
    '<table><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr></table>' +
    '<p class="page-break" style="page-break-after:always"><br></p>' +
    '<p> </p><p>after</p>';
  const title = '報告 <1> & "2" \'3\'';
  const bytes = await bytesFrom((c, [h, t]) => c.htmlToDocx(h, t), [html, title]);
  assert.ok(await page.evaluate(() => performance.getEntriesByType('resource').some((e) => /html-to-docx/.test(e.name))));

  const docx = await readDocx(bytes);
  assert.equal(coreField(docx.core, 'dc:title'), title);
  assert.match(docx.core, /<dc:creator>Orvantile<\/dc:creator>/);
  assert.match(docx.core, /<cp:lastModifiedBy>Orvantile<\/cp:lastModifiedBy>/);
  assert.equal((docx.document.match(/<w:tbl>/g) || []).length, 1);
  assert.equal((docx.document.match(/<w:tc>/g) || []).length, 4);
  assert.match(docx.document, /<w:cantSplit\/>/);
  assert.match(docx.document, /<w:b\/>[\s\S]*?<w:t[^>]*>粗體 bold</);
  assert.equal(runs(docx.document), '粗體 bold plaina1b1a2b2⤓after');
  assert.doesNotMatch(docx.document, /<w:pgNumType|w:footerReference|w:headerReference/);
  assert.match(await docx.zip.file('word/styles.xml').async('string'), /Calibri[\s\S]*<w:sz w:val="24"\/>|<w:sz w:val="24"\/>[\s\S]*Calibri/);

  // Read back by two other readers.
  const back = await docxHtml(bytes);
  assert.match(back, /<table>[\s\S]*a1[\s\S]*b2[\s\S]*<\/table>/);
  assert.match(back, /<strong>粗體 bold<\/strong>/);
  const text = pythonDocxText(bytes).split('\n');
  assert.ok(text.includes('粗體 bold plain') && text.includes('after') && text.includes('a2|b2'));
});

test('htmlToDocx: exact bytes, default title, attributes left alone, images embedded', async () => {
  const info = await page.evaluate(async () => {
    const bytes = await window.convert.htmlToDocx('<p>x</p>');
    return { isU8: bytes instanceof Uint8Array, length: bytes.length, bufferLength: bytes.buffer.byteLength, offset: bytes.byteOffset };
  });
  assert.deepEqual(info, { isU8: true, length: info.length, bufferLength: info.length, offset: 0 });

  const plain = await readDocx(await bytesFrom((c) => c.htmlToDocx('<p>x</p>')));
  assert.equal(coreField(plain.core, 'dc:title'), 'Document');
  for (const t of ['a & b', 'x > y', '&lt;literal&gt;']) {
    assert.equal(coreField((await readDocx(await bytesFrom((c, tt) => c.htmlToDocx('<p>x</p>', tt), t))).core, 'dc:title'), t);
  }
  assert.match(plain.core, /<dc:creator>Orvantile<\/dc:creator>/);

  // An empty `<p>` is kept as a paragraph with a line break; one with attributes is passed on as it is.
  const body = async (html) => (await readDocx(await bytesFrom((c, h) => c.htmlToDocx(h), html))).document;
  const paragraphs = (xml) => (xml.match(/<w:p>/g) || []).length;
  const breaks = (xml) => (xml.match(/<w:br w:type="textWrapping"\/>/g) || []).length;
  const base = await body('<p>x</p>');
  const spaced = await body('<p>x</p><p>\n </p>');
  const classed = await body('<p>x</p><p class="k"></p>');
  assert.equal(paragraphs(spaced), paragraphs(base) + 1);
  assert.equal(breaks(spaced), 1);
  assert.equal(breaks(classed), 0);

  // Images arrive as data URLs from the editor and from mammoth.
  const bytes = await bytesFrom(async (c) => {
    const canvas = document.createElement('canvas');
    canvas.width = 40;
    canvas.height = 20;
    const g = canvas.getContext('2d');
    g.fillStyle = '#c00';
    g.fillRect(0, 0, 40, 20);
    const gif = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';
    return c.htmlToDocx(`<p><img src="${canvas.toDataURL('image/png')}"></p><p><img src="${canvas.toDataURL('image/jpeg')}"></p><p><img src="${gif}"></p>`);
  });
  const docx = await readDocx(bytes);
  const media = docx.names.filter((n) => n.startsWith('word/media/') && !n.endsWith('/'));
  assert.deepEqual(media.map((n) => n.split('.').pop()).sort(), ['gif', 'jpeg', 'png']);
  const extents = [...docx.document.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>/g)].map((m) => Number(m[1]) / Number(m[2]));
  assert.deepEqual(extents.slice(0, 2), [2, 2], 'PNG and JPEG sizes read from their headers');
  const back = await docxHtml(bytes);
  assert.equal((back.match(/<img src="data:image\//g) || []).length, 3);
});

test('htmlToDocx: page breaks after and before a paragraph', async () => {
  const order = async (html) => runs((await readDocx(await bytesFrom((c, h) => c.htmlToDocx(h), html))).document);
  assert.equal(await order('<p>A</p><p class="page-break" style="page-break-after:always"><br></p><p>B</p>'), 'A⤓B');
  assert.equal(await order('<p>A</p><p style="page-break-before:always">B</p><p>C</p>'), 'A⤓BC');
  assert.equal(await order('<p style="page-break-after: always">A</p><p>B</p>'), 'A⤓B');
  assert.equal(await order('<p>A</p><p>B</p>'), 'AB');
});

test('htmlToDocx: a remote image is skipped, never fetched', async () => {
  const bytes = await bytesFrom((c, url) => c.htmlToDocx(`<p>a<img src="${url}/beacon/x.png">b</p>`), env.url);
  const docx = await readDocx(bytes);
  assert.equal(docx.names.filter((n) => n.startsWith('word/media/') && !n.endsWith('/')).length, 0);
  assert.equal(beacon, 0);
});

const lines = (n, prefix = '行') => Array.from({ length: n }, (_, i) => `${prefix} ${i + 1}`).join('\n');

test('textToPdf: pages of 33 lines, the title takes two, A4 portrait', async () => {
  const cases = [
    { text: lines(33), title: '', pages: 1 },
    { text: lines(34), title: '', pages: 2 },
    { text: lines(31), title: '標題', pages: 1 },
    { text: lines(32), title: '標題', pages: 2 },
    { text: '', title: '', pages: 1 },
    { text: '', title: '只有標題', pages: 1 },
  ];
  for (const c of cases) {
    const info = pdfInfo(await bytesFrom((cv, a) => cv.textToPdf(a.text, a.title), c));
    assert.equal(info.pages, c.pages, `${c.title} ${c.text.split('\n').length} lines`);
    for (const [w, h] of info.sizes) assert.deepEqual([w, h], [595.28, 841.89]);
    assert.match(info.text, /Producer:\s+pdf-lib/);
  }

  // 34 lines: the second page holds one line, at the top.
  const two = await bytesFrom((cv, t) => cv.textToPdf(t), lines(34));
  const p2 = rasterize(two, 2);
  // One drawing unit is one point: lines start at 48 and follow every 22.
  const firstLine = { x: 40, y: 44, w: 300, h: 24 };
  const secondLine = { x: 40, y: 68, w: 300, h: 40 };
  assert.ok(ink(p2, firstLine) > 20, 'a line at the top of page 2');
  assert.equal(ink(p2, secondLine), 0, 'and nothing below it');

  // The empty document shows its placeholder; a title alone shows the title only.
  const blank = rasterize(await bytesFrom((cv) => cv.textToPdf('')));
  const titled = rasterize(await bytesFrom((cv) => cv.textToPdf('', '只有標題')));
  assert.ok(ink(blank, firstLine) > 50);
  assert.ok(ink(titled, firstLine) > 50);
  assert.equal(ink(titled, { x: 0, y: 68, w: titled.width, h: titled.height - 68 }), 0);
});

test('textToPdf draws Chinese as Chinese and wraps long lines within the width', async () => {
  const zh = '永和九年歲在癸丑暮春之初會于會稽山陰之蘭亭脩禊事也群賢畢至少長咸集';
  const other = '天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰';
  const a = rasterize(await bytesFrom((cv, t) => cv.textToPdf(t), zh), 1, 144);
  const b = rasterize(await bytesFrom((cv, t) => cv.textToPdf(t), other), 1, 144);
  const empty = rasterize(await bytesFrom((cv) => cv.textToPdf('\n')), 1, 144);
  assert.equal(ink(empty), 0, 'an empty line draws nothing');
  assert.ok(ink(a) > 3000, `Chinese text leaves ink (${ink(a)})`);
  // Missing glyphs would all be the same box: two texts of one length would look alike.
  assert.ok(difference(a, b) > 2000, `two Chinese texts differ (${difference(a, b)})`);

  // A line without spaces breaks at the last character that still fits.
  const fit = await page.evaluate(() => {
    const g = document.createElement('canvas').getContext('2d');
    g.font = '13px "Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif';
    const measure = (s) => g.measureText(s).width;
    const out = window.convert.textLines('W字'.repeat(200), '', measure);
    return out.map((l) => ({ w: measure(l.text), next: l.text }));
  });
  for (let i = 0; i < fit.length - 1; i += 1) {
    assert.ok(fit[i].w <= 499.28, `line ${i} fits`);
    const nextChar = [...fit[i + 1].next][0];
    const wider = await page.evaluate(([s, c]) => {
      const g = document.createElement('canvas').getContext('2d');
      g.font = '13px "Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif';
      return g.measureText(s + c).width;
    }, [fit[i].next, nextChar]);
    assert.ok(wider > 499.28, `line ${i} could not take one more character`);
  }
});

test('textToPdf: three pages of mixed Chinese and English', async () => {
  const text = Array.from({ length: 90 }, (_, i) => `第 ${i + 1} 行 line ${i + 1}：中文與 English 混排，測試 PDF 匯出。`).join('\n');
  const bytes = await bytesFrom((cv, t) => cv.textToPdf(t, '混合文件 Mixed'), text);
  const info = pdfInfo(bytes);
  assert.equal(info.pages, 3);
  for (let p = 1; p <= 3; p += 1) assert.ok(ink(rasterize(bytes, p)) > 3000, `page ${p} has text`);
});

/**
 * A table in the page from rows of cells: a cell is text, or a record
 * {text, style, colSpan, rowSpan}; a row may be {hidden: true, cells}.
 */
async function tablePdf(rows, options) {
  return bytesFrom(async (c, a) => {
    const table = document.createElement('table');
    const body = table.createTBody();
    for (const row of a.rows || []) {
      const tr = body.insertRow();
      const cells = Array.isArray(row) ? row : row.cells;
      if (row.hidden) tr.style.display = 'none';
      for (const cell of cells) {
        const td = tr.insertCell();
        const rec = typeof cell === 'string' ? { text: cell } : cell;
        td.textContent = rec.text ?? '';
        if (rec.style) td.setAttribute('style', rec.style);
        if (rec.colSpan) td.colSpan = rec.colSpan;
        if (rec.rowSpan) td.rowSpan = rec.rowSpan;
      }
    }
    document.getElementById('host').replaceChildren(table);
    try {
      return await c.tableToPdf(a.rows === null ? null : table, a.options);
    } finally {
      table.remove();
    }
  }, { rows, options });
}

/** A text whose cell width, measured as the writer does, is exactly `width` units. */
async function textOfWidth(width) {
  return page.evaluate((target) => {
    const g = document.createElement('canvas').getContext('2d');
    g.font = '400 12px "Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif';
    const w = (s) => Math.ceil(g.measureText(s).width + 18);
    const pieces = ['W', 'm', 'a', 'i', '1', '.', ' ', 'l'];
    let s = '';
    while (w(s + 'W') <= target) s += 'W';
    for (let round = 0; round < 6 && w(s) !== target; round += 1) {
      for (const p of pieces) if (w(s + p) <= target) s += p;
    }
    return w(s) === target ? s : null;
  }, width);
}

test('tableToPdf: orientation at 540 and 541 units, scale to the content box', async () => {
  // Seven default columns of 64 and one measured column make up the total.
  for (const [total, landscape] of [[540, false], [541, true]]) {
    const text = await textOfWidth(total - 7 * 64);
    assert.ok(text, `a text of width ${total - 7 * 64}`);
    const bytes = await tablePdf([[text, '', '', '', '', '', '', 'x']]);
    const info = pdfInfo(bytes);
    assert.equal(info.pages, 1);
    assert.deepEqual(info.sizes[0], landscape ? [841.89, 595.28] : [595.28, 841.89], `${total} units`);
    // The grid's right border: at 28 + 539.28 points when scaled down, at 28 + 541 at full scale.
    const r = rasterize(bytes, 1, 144);
    const row = Math.round((28 + 12) * 2);
    let right = 0;
    for (let x = 0; x < r.width; x += 1) {
      const [red] = r.px(x, row);
      if (red < 245) right = x;
    }
    const want = (28 + (landscape ? 541 : 539.28)) * 2;
    assert.ok(Math.abs(right - want) <= 2, `${total}: right border at ${right}, expected about ${want}`);
  }
});

test('tableToPdf: at most 26 columns, rows per page, hidden rows, title band', async () => {
  // 30 columns in use print as 26: count the vertical borders on an empty row.
  const wide = [Array.from({ length: 30 }, (_, i) => `c${i + 1}`), Array(30).fill('')];
  const bytes = await tablePdf(wide, { usedRows: 2 });
  const r = rasterize(bytes, 1, 144);
  const scale = (841.89 - 56) / (26 * 64);
  const rowY = Math.round((28 + 24 * scale * 1.5) * 2); // middle of the second, empty row
  let lines = 0;
  let inLine = false;
  for (let x = 0; x < r.width; x += 1) {
    const dark = r.px(x, rowY)[0] < 250;
    if (dark && !inLine) lines += 1;
    inLine = dark;
  }
  assert.equal(lines, 27, '26 columns have 27 borders');
  assert.deepEqual(pdfInfo(bytes).sizes[0], [841.89, 595.28]);

  // Portrait at full scale holds 32 rows a page, 31 with a title.
  const rows = (n) => Array.from({ length: n }, (_, i) => [`r${i + 1}`]);
  assert.equal(pdfInfo(await tablePdf(rows(32))).pages, 1);
  assert.equal(pdfInfo(await tablePdf(rows(33))).pages, 2);
  assert.equal(pdfInfo(await tablePdf(rows(31), { title: '表' })).pages, 1);
  assert.equal(pdfInfo(await tablePdf(rows(32), { title: '表' })).pages, 2);
  const withHidden = [...rows(32), { hidden: true, cells: ['hidden'] }];
  assert.equal(pdfInfo(await tablePdf(withHidden)).pages, 1, 'a hidden row is neither printed nor counted');
  assert.equal(pdfInfo(await tablePdf(rows(3), { usedRows: 40 })).pages, 1, 'usedRows is limited to the rows read');

  // With a title, page 2 starts its rows at the top of the content box.
  const titled = await tablePdf(rows(40), { title: '標題' });
  const p1 = rasterize(titled, 1);
  const p2 = rasterize(titled, 2);
  const firstBorder = (ras) => {
    for (let y = 0; y < ras.height; y += 1) if (ras.px(80, y)[0] < 250) return y; // right of the title and the cell text
    return -1;
  };
  assert.ok(Math.abs(firstBorder(p2) - 28) <= 1, `page 2 rows start at the top (${firstBorder(p2)})`);
  assert.ok(Math.abs(firstBorder(p1) - (28 + 26)) <= 1, `page 1 rows start below the title (${firstBorder(p1)})`);
});

test('tableToPdf: a missing table, fills and text colours', async () => {
  const none = await tablePdf(null, { usedCols: 3 });
  assert.equal(pdfInfo(none).pages, 1);
  const r = rasterize(none, 1, 72);
  let borders = 0;
  let inLine = false;
  for (let x = 20; x < 300; x += 1) {
    const dark = r.px(x, 28 + 12)[0] < 250;
    if (dark && !inLine) borders += 1;
    inLine = dark;
  }
  assert.equal(borders, 4, 'three empty cells of 64 units');
  assert.equal(pdfInfo(await tablePdf(null, { usedCols: 99 })).pages, 1);

  const red = (ras) => {
    let n = 0;
    for (let y = 56; y < 56 + 48; y += 1) for (let x = 56; x < 600; x += 1) {
      const [R, G, B] = ras.px(x, y);
      if (R > 180 && G < 90 && B < 90) n += 1;
    }
    return n;
  };
  const noFill = rasterize(await tablePdf([[{ text: 'WWWW', style: 'color:#f00;font-weight:bold' }]]), 1, 144);
  const filled = rasterize(await tablePdf([[{ text: 'WWWW', style: 'color:#f00;background:#ff0;font-weight:bold' }]]), 1, 144);
  assert.equal(red(noFill), 0, 'red text without a fill prints dark');
  assert.ok(ink(noFill, { x: 56, y: 56, w: 200, h: 48 }) > 30);
  assert.ok(red(filled) > 20, 'on a fill it prints in its own colour');
});

test('tableToPdf: merged cells keep the later cells in their columns', async () => {
  // Row 1: a cell over columns 1–2, then "c"; row 2: a cell over two rows, then "b2", "c2".
  const bytes = await tablePdf([
    [{ text: '', colSpan: 2, style: 'background:#333' }, 'c'],
    [{ text: 'tall', rowSpan: 2 }, 'b2', 'c2'],
    ['b3', { text: 'c3', style: 'background:#0f0' }],
  ]);
  const r = rasterize(bytes, 1, 72);
  // The green cell is in column 3 (units 128–192) of row 3, not in column 2.
  const [R, G, B] = r.px(28 + 160, 28 + 48 + 12);
  assert.ok(G > 200 && R < 80 && B < 80, `column 3 of row 3 is green (${R},${G},${B})`);
  const [gr] = r.px(28 + 96, 28 + 48 + 4);
  assert.ok(gr > 240, 'column 2 of row 3 is not');
  // No border between the two merged columns of row 1.
  const [mid] = r.px(28 + 64, 28 + 12);
  assert.ok(mid < 100, `the merged box has no inner border (${mid})`);
});
