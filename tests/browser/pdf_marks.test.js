// Marks on PDF pages in headless Chromium, driven by real pointer and key
// input, on manuals that Debian ships and qpdf's variants of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { open, serve, launch, TEST_DIST } from './harness.js';
import { buildFixtures } from './pdf_fixtures.js';

const PAGE = '/tests/pages/pdf_viewer.html';
let fx;
let env;

before(async () => {
  fx = buildFixtures();
  // The three-page document turned by each quarter.
  for (const angle of [90, 180, 270]) {
    const out = join(fx.dir, `turned${angle}.pdf`);
    execFileSync('qpdf', [fx.files.three, `--rotate=+${angle}`, out]);
    fx.routes[`/f/turned${angle}.pdf`] = { body: readFileSync(out), type: 'application/pdf' };
  }
  env = await open(TEST_DIST, fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
});

async function openPage(name = 'mixed', options) {
  const page = await env.page(PAGE, options);
  await page.waitForFunction(() => window.pdfTestReady);
  const result = await page.evaluate((o) => window.pdfTest.open(o), { url: `/f/${name}.pdf`, name: `${name}.pdf` });
  assert.equal(result.ok, true, result.message);
  return page;
}

/** The overlay box of page n on screen. */
function pageBox(page, n = 1) {
  return page.evaluate((k) => {
    const el = document.querySelector(`.pdf-page[data-page="${k}"]`);
    el.scrollIntoView({ block: 'center' });
    const r = el.querySelector('.pdf-overlay').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, n);
}

const at = (box, fx, fy) => [box.x + box.w * fx, box.y + box.h * fy];

/** Every mark element: its page, id, kind, selection and fractions, and its screen box. */
function marks(page) {
  return page.evaluate(() => [...document.querySelectorAll('.pdf-item')].map((e) => {
    const r = e.getBoundingClientRect();
    return {
      page: Number(e.closest('.pdf-page').dataset.page), id: Number(e.dataset.id),
      kind: [...e.classList].find((c) => c.startsWith('kind-')).slice(5), selected: e.classList.contains('selected'),
      x: parseFloat(e.style.left) / 100, y: parseFloat(e.style.top) / 100,
      w: parseFloat(e.style.width) / 100, h: parseFloat(e.style.height) / 100,
      fill: e.style.backgroundColor, box: { x: r.left, y: r.top, w: r.width, h: r.height },
    };
  }));
}

const info = (page) => page.evaluate(() => window.pdfTest.viewer.info());
const near = (a, b, what, eps = 1e-3) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} against ${b}`);

/** Arms a tool; its banner then moves the pages down, so the page's box is taken afterwards. */
async function arm(page, act, n = 1) {
  await page.click(`[data-act="${act}"]`);
  return pageBox(page, n);
}

async function placeCheck(page, fx, fy) {
  const box = await arm(page, 'check-stamp');
  await page.mouse.move(...at(box, fx, fy));
  await page.mouse.click(...at(box, fx, fy));
}

async function drag(page, from, to) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 6 });
  await page.mouse.up();
}

test('a check mark is centred on the click, kept inside the page at its edge, and counted', async () => {
  const page = await openPage();
  const box = await arm(page, 'check-stamp');
  assert.equal(await page.textContent('.pdf-tool-banner span'), '🎯 點擊 PDF 核取方塊位置即可精準打勾 (✓)');
  assert.equal(await page.getAttribute('.pdf-pages', 'data-cursor'), 'place-item');
  await page.mouse.move(...at(box, 0.5, 0.5));
  // The ghost previews the picture centred on the pointer.
  const ghost = await page.evaluate(() => { const r = document.querySelector('.pdf-ghost').getBoundingClientRect(); return { hidden: document.querySelector('.pdf-ghost').hidden, cx: r.left + r.width / 2, cy: r.top + r.height / 2 }; });
  assert.equal(ghost.hidden, false);
  near(ghost.cx, at(box, 0.5, 0.5)[0], 'ghost centre x', 1);
  near(ghost.cy, at(box, 0.5, 0.5)[1], 'ghost centre y', 1);
  await page.mouse.click(...at(box, 0.5, 0.5));
  let [m] = await marks(page);
  assert.equal(m.kind, 'image');
  assert.equal(m.selected, true);
  near(m.x + m.w / 2, 0.5, 'centre x');
  near(m.y + m.h / 2, 0.5, 'centre y');
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-tool-banner').hidden), true, 'the tool is disarmed');
  assert.equal(await info(page), '第 1 / 4 頁\u3000已加 1 個簽名/標記');
  assert.ok((await page.evaluate(() => window.pdfTest.calls.toasts)).some((t) => t.kind === 'success' && t.message.startsWith('已放置簽名！')));
  assert.equal(await page.evaluate(() => window.pdfTest.viewer.editing), true, 'arming a tool switches edit mode on');

  await placeCheck(page, 0.999, 0.3);
  m = (await marks(page))[1];
  near(m.x + m.w, 1, 'right edge inside the page');
  near(m.y + m.h / 2, 0.3, 'still centred vertically');
  assert.equal(await info(page), '第 1 / 4 頁\u3000已加 2 個簽名/標記');
  assert.deepEqual(page.errors, []);
});

test('highlight and white-out: a drag gives its rectangle and colour, a click the smallest one, and the buttons toggle', async () => {
  const page = await openPage();
  let box = await arm(page, 'highlight');
  assert.deepEqual(await page.evaluate(() => ['highlight', 'whiteout'].map((a) => document.querySelector(`[data-act="${a}"]`).classList.contains('on'))), [true, false]);
  await drag(page, at(box, 0.6, 0.5), at(box, 0.2, 0.3));
  let [m] = await marks(page);
  assert.equal(m.kind, 'rect');
  assert.equal(m.fill, 'rgba(250, 204, 21, 0.42)');
  near(m.x, 0.2, 'x', 2e-3);
  near(m.y, 0.3, 'y', 2e-3);
  near(m.w, 0.4, 'width', 2e-3);
  near(m.h, 0.2, 'height', 2e-3);
  // The tool stays armed; a click without movement leaves 0.005 x 0.005.
  await page.mouse.click(...at(box, 0.1, 0.7));
  m = (await marks(page))[1];
  near(m.w, 0.005, 'click width', 1e-6);
  near(m.h, 0.005, 'click height', 1e-6);

  box = await arm(page, 'whiteout');
  assert.deepEqual(await page.evaluate(() => ['highlight', 'whiteout'].map((a) => document.querySelector(`[data-act="${a}"]`).classList.contains('on'))), [false, true]);
  await drag(page, at(box, 0.5, 0.5), at(box, 0.501, 0.501));
  m = (await marks(page))[2];
  assert.equal(m.fill, 'rgb(255, 255, 255)');
  assert.ok(m.w >= 0.008 - 1e-9 && m.h >= 0.008 - 1e-9, `a drawn rectangle is at least 0.008: ${m.w} x ${m.h}`);
  await page.click('[data-act="whiteout"]');
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-tool-banner').hidden), true, 'pressing it again disarms');
});

test('moving and resizing: marks stay on the page, pictures keep their screen aspect, rectangles have their minimum', async () => {
  const page = await openPage();
  await placeCheck(page, 0.5, 0.5);
  let box = await pageBox(page);
  let [m] = await marks(page);
  const aspect = m.box.w / m.box.h;
  // Dragged far beyond the right edge: stops there.
  await drag(page, [m.box.x + m.box.w / 2, m.box.y + m.box.h / 2], [box.x + box.w + 300, m.box.y + m.box.h / 2]);
  [m] = await marks(page);
  near(m.x + m.w, 1, 'moved to the right edge');
  // Resized by its handle: wider and higher in the same proportion on screen.
  await drag(page, [m.box.x + 5, m.box.y + 5], [box.x + box.w * 0.2, box.y + box.h * 0.2]);
  [m] = await marks(page);
  const handle = () => page.evaluate(() => { const r = document.querySelector('.pdf-item.selected .pdf-item-resize').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  const h1 = await handle();
  await drag(page, h1, [h1[0] + 120, h1[1]]);
  const [wider] = await marks(page);
  near(wider.box.w, m.box.w + 120, 'width follows the pointer', 1);
  near(wider.box.w / wider.box.h, aspect, 'screen aspect', 0.02);
  // Grown until it would pass the page's bottom edge: it keeps its last size.
  const h2 = await handle();
  await drag(page, h2, [h2[0] + 5000, h2[1]]);
  [m] = await marks(page);
  assert.ok(m.y + m.h <= 1 + 1e-9 && m.x + m.w <= 1 + 1e-9, `inside the page: ${JSON.stringify(m)}`);

  // A rectangle shrinks to 0.01 x 0.008 at most.
  box = await arm(page, 'highlight');
  await drag(page, at(box, 0.5, 0.6), at(box, 0.7, 0.7));
  await page.click('[data-act="highlight"]');
  const rh = await page.evaluate(() => { const r = document.querySelector('.pdf-item.kind-rect .pdf-item-resize').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  await drag(page, rh, [box.x, box.y]);
  const rect = (await marks(page)).find((x) => x.kind === 'rect');
  near(rect.w, 0.01, 'narrowest', 1e-6);
  near(rect.h, 0.008, 'lowest', 1e-6);
  assert.deepEqual(page.errors, []);
});

test('text: placed from the press point through its dialog, edited, the size limited, duplicated and deleted', async () => {
  const page = await openPage();
  const box = await arm(page, 'add-text');
  await page.mouse.click(...at(box, 0.3, 0.4));
  await page.waitForSelector('.modal .pt-val');
  assert.equal(await page.textContent('.modal-title'), '新增 PDF 文字 / 填表內容');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'pt-val', 'the text area has the focus');
  await page.keyboard.type('Signed here');
  await page.click('.modal-foot .btn.primary:text-is("放置文字")');
  let [m] = await marks(page);
  assert.equal(m.kind, 'text');
  near(m.x, 0.3, 'text starts at the press point');
  near(m.y + m.h / 2, 0.4, 'centred vertically');

  // Edit through the control: a size of 5000 is limited, and the field shows it.
  await page.click('.pdf-item.selected [data-iedit]');
  await page.waitForSelector('.modal .pt-val');
  assert.equal(await page.textContent('.modal-title'), '修改 PDF 文字標記');
  assert.equal(await page.inputValue('.pt-val'), 'Signed here');
  await page.fill('.pt-sz', '5000');
  await page.locator('.pt-sz').blur();
  assert.equal(await page.inputValue('.pt-sz'), '144');
  await page.fill('.pt-val', 'Big');
  await page.click('.modal-foot .btn.primary:text-is("更新")');
  const before = m;
  [m] = await marks(page);
  near(m.x, before.x, 'keeps its left edge');
  near(m.y, before.y, 'keeps its top edge');
  // 144 pt at 1.45 px per point: the picture is 144 x 4/3 x 1.32 px per line plus margins.
  const expected = (Math.round(192 * 1.32) + 2 * Math.ceil(192 * 0.25)) / Math.round(792 * 1.45);
  near(m.h, expected, 'height of a 144 pt line', 2e-3);

  // A blank text changes nothing and records no step.
  const steps = (await page.evaluate(() => window.pdfTest.calls.dirty)).length;
  await page.click('.pdf-item.selected [data-iedit]');
  await page.fill('.pt-val', '   ');
  await page.click('.modal-foot .btn.primary');
  assert.equal((await page.evaluate(() => window.pdfTest.calls.dirty)).length, steps);

  await page.click('.pdf-item.selected [data-idup]');
  const [, copy] = await marks(page);
  assert.equal(copy.selected, true);
  near(copy.x, Math.min(0.85, m.x + 0.03), 'duplicate x');
  near(copy.y, Math.min(0.9, m.y + 0.03), 'duplicate y');
  await page.click(`.pdf-item[data-id="${copy.id}"] [data-idel]`);
  assert.equal((await marks(page)).length, 1);
  assert.deepEqual(page.errors, []);
});

test('101 placements keep 100 undo steps; undo and redo by buttons and keys', async () => {
  const page = await openPage();
  for (let i = 0; i < 101; i++) await placeCheck(page, 0.1 + (i % 10) * 0.08, 0.25 + Math.floor(i / 10) * 0.05);
  assert.equal((await marks(page)).length, 101);
  for (let i = 0; i < 60; i++) await page.click('[data-act="undo"]');
  for (let i = 0; i < 41; i++) await page.keyboard.press('Control+z');
  assert.equal((await marks(page)).length, 1, 'the oldest step was dropped');
  await page.keyboard.press('Control+z');
  assert.equal((await marks(page)).length, 1, 'nothing left to undo');
  await page.keyboard.press('Control+y');
  await page.keyboard.press('Control+Shift+z');
  await page.click('[data-act="redo"]');
  assert.equal((await marks(page)).length, 4);
  // A new change empties the redo history.
  await placeCheck(page, 0.5, 0.2);
  await page.keyboard.press('Control+y');
  assert.equal((await marks(page)).length, 5);
  // Keys typed into the page field do not undo.
  await page.click('.pdf-page-in');
  await page.keyboard.press('Control+z');
  assert.equal((await marks(page)).length, 5);
  assert.deepEqual(page.errors, []);
});

test('selecting a mark is no change: only a move or resize that changes it is one undo step', async () => {
  const page = await openPage();
  await placeCheck(page, 0.4, 0.3);
  const dirtyCalls = () => page.evaluate(() => window.pdfTest.calls.dirty.length);
  const afterPlacing = await dirtyCalls();
  // Three presses that only select, and a press beside it that deselects.
  for (let i = 0; i < 3; i++) {
    const [m] = await marks(page);
    await page.mouse.click(m.box.x + m.box.w / 2, m.box.y + m.box.h / 2);
  }
  assert.equal((await marks(page))[0].selected, true);
  const box = await pageBox(page);
  await page.mouse.click(...at(box, 0.8, 0.8));
  assert.equal((await marks(page))[0].selected, false);
  assert.equal(await dirtyCalls(), afterPlacing, 'selection marks nothing changed');

  // A move is one step; undoing it brings the mark back, a second undo removes it.
  const [m] = await marks(page);
  await drag(page, [m.box.x + m.box.w / 2, m.box.y + m.box.h / 2], [m.box.x + m.box.w / 2 + 60, m.box.y + m.box.h / 2 + 40]);
  const [moved] = await marks(page);
  assert.ok(moved.x > m.x + 0.02 && moved.y > m.y + 0.01, 'the mark moved');
  assert.ok(await dirtyCalls() > afterPlacing, 'the move is a change');
  await page.keyboard.press('Control+z');
  const [back] = await marks(page);
  near(back.x, m.x, 'x after undo');
  near(back.y, m.y, 'y after undo');
  await page.keyboard.press('Control+y');
  near((await marks(page))[0].x, moved.x, 'x after redo');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await marks(page), [], 'two steps: the move and the placement');
  assert.deepEqual(page.errors, []);
});

test('Escape and Delete: a dialog or a field with the focus keeps them from the marks', async () => {
  const page = await openPage();
  await placeCheck(page, 0.5, 0.5);
  await page.click('[data-act="highlight"]');
  await page.click('[data-act="sign"]');
  await page.waitForSelector('.modal .sig-pad');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal'), null, 'Escape closed the dialog');
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-tool-banner').hidden), false, 'the tool stays armed');
  assert.equal((await marks(page)).length, 1, 'Delete in the dialog removed nothing');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-tool-banner').hidden), true, 'Escape disarms');

  await page.click('.pdf-page-in');
  await page.keyboard.press('Backspace');
  assert.equal((await marks(page)).length, 1, 'Backspace in the page field');
  const [m] = await marks(page);
  await page.mouse.click(m.box.x + m.box.w / 2, m.box.y + m.box.h / 2);
  await page.keyboard.press('Delete');
  assert.equal((await marks(page)).length, 0);
  assert.equal(await info(page), '第 1 / 4 頁');
});

test('marks land at the same spot of the displayed page whatever the page\'s rotation, and stay there when zoomed', async () => {
  for (const name of ['three', 'turned90', 'turned180', 'turned270']) {
    const page = await openPage(name);
    let box = await arm(page, 'highlight');
    await drag(page, at(box, 0.25, 0.3), at(box, 0.45, 0.4));
    const [m] = await marks(page);
    near(m.x, 0.25, `${name} x`, 2e-3);
    near(m.y, 0.3, `${name} y`, 2e-3);
    await page.evaluate(() => { window.pdfTest.viewer.zoomTarget.style.zoom = '0.5'; });
    box = await pageBox(page);
    const [z] = await marks(page);
    near((z.box.x - box.x) / box.w, 0.25, `${name} zoomed x`, 3e-3);
    near((z.box.y - box.y) / box.h, 0.3, `${name} zoomed y`, 3e-3);
    await page.context().close();
  }
});

test('the signature studio: strokes become an image mark and the saved signature; an empty pad gives its toast', async () => {
  const page = await openPage();
  await page.click('[data-act="sign"]');
  await page.waitForSelector('.modal .sig-pad');
  assert.equal(await page.$('.sig-load-saved'), null, 'nothing saved yet');
  await page.click('.modal-foot .btn.primary');
  assert.deepEqual((await page.evaluate(() => window.pdfTest.calls.toasts)).at(-1), { message: '請先在手寫板上簽名', kind: 'info' });

  await page.click('[data-act="sign"]');
  await page.waitForSelector('.modal .sig-pad');
  const pad = await page.evaluate(() => { const r = document.querySelector('.sig-pad').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.click('.ink-dot[data-ink="#1d4ed8"]');
  // The stroke leaves the pad on its way: the capture keeps it going.
  await drag(page, [pad.x + pad.w * 0.2, pad.y + pad.h * 0.5], [pad.x + pad.w * 1.2, pad.y + pad.h * 0.6]);
  await page.click('.modal-foot .btn.primary');
  const saved = await page.evaluate(() => localStorage.getItem('orvantile.saved_sig'));
  assert.match(saved, /^data:image\/png;base64,/);
  const size = await page.evaluate((url) => new Promise((ok) => { const i = new Image(); i.onload = () => ok([i.width, i.height]); i.src = url; }), saved);
  // From 20 % of the pad to its right edge, with a 12-pixel margin on the left.
  near(size[0], 1040 - (0.2 * 1040 - 6.4 - 12), 'cropped width', 4);
  const box = await pageBox(page);
  await page.mouse.move(...at(box, 0.5, 0.4));
  await page.mouse.click(...at(box, 0.5, 0.4));
  const [m] = await marks(page);
  assert.equal(m.kind, 'image');
  near(m.w * Math.round(612 * 1.45), Math.min(220, Math.max(70, Math.round(size[0] / 2.6))), 'CSS width', 0.5);

  // Opened again: the saved signature can be loaded; a foreign stored value is ignored.
  await page.click('[data-act="sign"]');
  await page.waitForSelector('.modal .sig-load-saved');
  await page.click('.sig-load-saved');
  await page.waitForFunction(() => {
    const c = document.querySelector('.sig-pad');
    return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 15);
  });
  await page.keyboard.press('Escape');
  await page.evaluate(() => localStorage.setItem('orvantile.saved_sig', 'javascript:alert(1)'));
  await page.click('[data-act="sign"]');
  await page.waitForSelector('.modal .sig-pad');
  assert.equal(await page.$('.sig-load-saved'), null);
  assert.deepEqual(page.errors, []);
});

test('stamps: each style\'s size, the blank text, and the seal\'s date in local time', async () => {
  const page = await env.page(PAGE);
  await page.waitForFunction(() => window.pdfTestReady);
  const sizes = await page.evaluate(async () => {
    const { renderStampToPng } = await window.pdfTest.modules();
    const size = (png) => [png.wCss, png.hCss];
    return {
      blackShort: size(renderStampToPng('A', 'sign-black')),
      blue: size(renderStampToPng('王小明', 'sign-blue')),
      box: size(renderStampToPng('核', 'seal-box')),
      boxWide: size(renderStampToPng('核准核准核准核准核准', 'seal-box')),
      date: size(renderStampToPng('財務部經理王小明先生', 'seal-date')),
      blankSameAsDefault: renderStampToPng('   ', 'seal-box').dataUrl === renderStampToPng('已審核', 'seal-box').dataUrl,
    };
  });
  assert.deepEqual(sizes.blackShort, [90, 62]);
  assert.equal(sizes.blue[1], 62);
  assert.deepEqual(sizes.box, [96, 58], 'at least 64 + 32 wide');
  assert.ok(sizes.boxWide[0] > 200 && sizes.boxWide[1] === 58, `wide seal ${sizes.boxWide}`);
  assert.deepEqual(sizes.date, [156, 68]);
  assert.equal(sizes.blankSameAsDefault, true);

  // Half past one in the morning in Taipei is the evening before in UTC: the seal shows Taipei's date.
  const server = await serve(TEST_DIST, fx.routes);
  const browser = await launch();
  try {
    const p = await (await browser.newContext({ timezoneId: 'Asia/Taipei' })).newPage();
    await p.goto(server.url + PAGE);
    await p.waitForFunction(() => window.pdfTestReady);
    const shown = await p.evaluate(async () => (await window.pdfTest.modules()).stampDate(new Date('2024-03-06T17:30:00Z')));
    assert.equal(shown, '2024.03.07');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('an uploaded 3000 x 1500 picture is reduced to 900 x 450, placed 200 wide, its white paper transparent', async () => {
  const png = join(fx.dir, 'signature-scan.png');
  execFileSync('convert', ['-size', '3000x1500', 'xc:white', '-fill', 'black', '-draw', 'rectangle 600,500 2400,1000', png]);
  const page = await openPage();
  await page.click('[data-act="sign"]');
  await page.click('[data-stab="upload"]');
  assert.equal(await page.isVisible('.sig-pad'), false);
  await page.click('.modal-foot .btn.primary');
  assert.deepEqual((await page.evaluate(() => window.pdfTest.calls.toasts)).at(-1), { message: '請先選擇一張簽名或印章圖片', kind: 'info' });

  await page.click('[data-act="sign"]');
  await page.click('[data-stab="upload"]');
  const chooser = page.waitForEvent('filechooser');
  await page.click('.up-pick');
  await (await chooser).setFiles(png);
  await page.waitForSelector('.up-preview-box img[alt="簽名預覽"]');
  const pixels = await page.evaluate(() => new Promise((ok) => {
    const img = new Image();
    img.onload = () => {
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const a = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      ok({ w: img.width, h: img.height, corner: a(5, 5), ink: a(450, 225) });
    };
    img.src = document.querySelector('.up-preview-box img').src;
  }));
  assert.deepEqual(pixels, { w: 900, h: 450, corner: 0, ink: 255 });
  // Without stripping, the paper stays.
  await page.click('.up-strip');
  const corner = await page.evaluate(() => new Promise((ok) => {
    const img = new Image();
    img.onload = () => { const c = document.createElement('canvas'); c.width = 10; c.height = 10; const ctx = c.getContext('2d'); ctx.drawImage(img, 0, 0); ok(ctx.getImageData(5, 5, 1, 1).data[3]); };
    img.src = document.querySelector('.up-preview-box img').src;
  }));
  assert.equal(corner, 255);
  await page.click('.modal-foot .btn.primary');
  const box = await pageBox(page);
  await page.mouse.move(...at(box, 0.5, 0.5));
  await page.mouse.click(...at(box, 0.5, 0.5));
  const [m] = await marks(page);
  near(m.w * Math.round(612 * 1.45), 200, 'CSS width', 0.5);
  near(m.h * Math.round(792 * 1.45), 100, 'CSS height', 0.5);
  assert.deepEqual(page.errors, []);
});

test('in the shell, Delete and undo keys act only on the PDF tab in view', async () => {
  const page = await env.page('/web/index.html');
  await page.waitForFunction(() => window.__orvantile);
  const openTab = (name) => page.evaluate(async (n) => {
    const data = await (await fetch(`/f/${n}.pdf`)).arrayBuffer();
    return window.__orvantile.loadDocument({ name: `${n}.pdf`, path: null, data }, {});
  }, name);
  const countIn = (name) => page.evaluate((n) => window.__orvantile.W.tabs.find((t) => t.name === `${n}.pdf`).hostEl.querySelectorAll('.pdf-item').length, name);
  const placeInView = async () => {
    await page.click('.doc-pane:not([hidden]) [data-act="check-stamp"]');
    const box = await page.evaluate(() => {
      const r = [...document.querySelectorAll('.pdf-page[data-page="1"] .pdf-overlay')].find((o) => o.getClientRects().length).getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    await page.mouse.move(box.x + box.w / 2, box.y + Math.min(box.h, 600) / 2);
    await page.mouse.click(box.x + box.w / 2, box.y + Math.min(box.h, 600) / 2);
  };
  assert.equal(await openTab('mixed'), true);
  await placeInView();
  assert.equal(await openTab('three'), true);
  await placeInView();
  assert.deepEqual([await countIn('mixed'), await countIn('three')], [1, 1]);
  // Both marks are selected in their own views; only the tab in view loses its mark.
  await page.keyboard.press('Delete');
  assert.deepEqual([await countIn('mixed'), await countIn('three')], [1, 0]);
  await page.keyboard.press('Control+z');
  assert.deepEqual([await countIn('mixed'), await countIn('three')], [1, 1]);
  assert.deepEqual(page.errors, []);
});
