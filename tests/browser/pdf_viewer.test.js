// The PDF viewer in headless Chromium on manuals that Debian ships, with
// encrypted and rotated variants made by qpdf and poppler's pictures as the
// reference.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';
import { open, serve, launch, TEST_DIST } from './harness.js';
import {
  buildFixtures, popplerPages, popplerGray, rgbaToGray, likeness,
  USER_PASSWORD, RC4_PASSWORD,
} from './pdf_fixtures.js';

const RENDER_SCALE = 1.45;
const CANCELLED = '已取消輸入 PDF 密碼';
const PAGE = '/tests/pages/pdf_viewer.html';

let fx;
let env;
let ownDir;
/** Pages whose text is in fonts that the files name but do not embed, as pdf-lib writes them. */
const unembedded = {};

/** A pdf-lib document: one A4 page of lines in `font` (null: an empty page). */
async function pdfLibDocument(font) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([595.28, 841.89]);
  if (font) {
    const embedded = await doc.embedFont(font);
    for (let i = 0; i < 18; i++) {
      page.drawText(`Line ${i + 1}: The quick brown fox jumps over the lazy dog.`, { x: 48, y: 790 - i * 40, size: 20, font: embedded });
    }
  }
  return doc.save();
}

before(async () => {
  fx = buildFixtures();
  ownDir = mkdtempSync(join(tmpdir(), 'orvantile-pdf-fonts-'));
  for (const [name, font] of [['helvetica', StandardFonts.Helvetica], ['times-bold', StandardFonts.TimesRomanBold], ['empty', null]]) {
    const bytes = await pdfLibDocument(font);
    unembedded[name] = join(ownDir, `${name}.pdf`);
    writeFileSync(unembedded[name], bytes);
    fx.routes[`/f/${name}.pdf`] = { body: bytes, type: 'application/pdf' };
  }
  env = await open(TEST_DIST, fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
  if (ownDir) rmSync(ownDir, { recursive: true, force: true });
});

async function freshPage(options) {
  const page = await env.page(PAGE, { ...options, alone: true });
  await page.waitForFunction(() => window.pdfTestReady);
  return page;
}

/** Starts opening fixture `name`; the promise settles when the factory does. */
function openDoc(page, name, extra = {}) {
  return page.evaluate((o) => window.pdfTest.open(o), { url: `/f/${name}.pdf`, name: `${name}.pdf`, ...extra });
}

const summary = (page) => page.evaluate(() => window.pdfTest.summary());
const idle = (page) => page.evaluate(() => window.pdfTest.viewer.whenIdle());

/** Waits for the smooth scroll to page `n` to end: its top at the scroll box's top, or the box scrolled to its end. */
async function settleOn(page, n) {
  await page.waitForFunction((want) => {
    const s = document.querySelector('.pdf-scroll');
    const top = document.querySelector(`.pdf-page[data-page="${want}"]`).getBoundingClientRect().top - s.getBoundingClientRect().top;
    const atEnd = s.scrollTop + s.clientHeight >= s.scrollHeight - 1;
    return document.querySelector('.pdf-page-in').value === String(want) && (Math.abs(top) < 1 || (atEnd && top > 0));
  }, n, { polling: 50, timeout: 30000 });
}

test('a genuine PDF opens with every page at its own size, the rotated one turned, and its first pages drawn', async () => {
  const page = await freshPage();
  const result = await openDoc(page, 'mixed');
  assert.equal(result.ok, true, result.message);
  const s = await summary(page);
  const ref = popplerPages(fx.files.mixed);
  assert.equal(s.pages.length, ref.length);
  assert.equal(s.count, String(ref.length));
  assert.equal(s.fieldMax, String(ref.length));
  assert.equal(s.field, '1');
  assert.equal(s.info, `第 1 / ${ref.length} 頁`);
  assert.equal(s.label, 'PDF 文件');
  assert.equal(s.editing, false);
  assert.equal(s.unlockButtonHidden, true);
  assert.equal(s.unlockBannerHidden, true);
  ref.forEach((r, i) => {
    const turned = r.rot === 90 || r.rot === 270;
    const [w, h] = turned ? [r.h, r.w] : [r.w, r.h];
    assert.deepEqual([s.pages[i].w, s.pages[i].h], [Math.round(w * RENDER_SCALE), Math.round(h * RENDER_SCALE)], `page ${i + 1}`);
    assert.equal(s.pages[i].badge, `${i + 1} / ${ref.length}`);
  });
  assert.ok(s.pages[3].w > s.pages[3].h, 'the page rotated by 90° lies in landscape');
  // Handed over with the first page on screen; the device pixel ratio is 1 here.
  assert.equal(s.pages[0].state, 'drawn');
  assert.deepEqual(s.pages[0].canvas, [s.pages[0].w, s.pages[0].h]);
  assert.deepEqual(page.errors, []);
});

test('a long document is ready with its first page drawn; the other pages follow, an export at once waits for them, a close before them stays quiet', async () => {
  const page = await freshPage();
  const count = popplerPages(fx.files.bzip2).length;
  const early = await page.evaluate(async (o) => {
    const result = await window.pdfTest.open(o);
    const at = window.pdfTest.summary();
    const bytes = await window.pdfTest.viewer.exportAs('txt');
    return { result, at, text: new TextDecoder().decode(bytes) };
  }, { url: '/f/bzip2.pdf', name: 'bzip2.pdf', settle: false });
  assert.equal(early.result.ok, true, early.result.message);
  assert.ok(early.at.pages.length < count, `${early.at.pages.length} page boxes at hand-over`);
  assert.equal(early.at.pages[0].state, 'drawn');
  assert.equal(early.at.count, String(count));
  assert.equal(early.at.info, `第 1 / ${count} 頁`);
  const headings = [...early.text.matchAll(/── 第 (\d+) 頁 ──/g)].map((m) => Number(m[1]));
  assert.deepEqual(headings, Array.from({ length: count }, (_, i) => i + 1), 'the export has every page');

  await idle(page);
  const s = await summary(page);
  assert.deepEqual(s.pages.map((p) => p.page), Array.from({ length: count }, (_, i) => i + 1));
  assert.equal(s.pages[0].state, 'drawn');

  // A tab closed before its other pages came leaves them be, quietly.
  const closed = await page.evaluate(async (o) => {
    await window.pdfTest.open(o);
    window.pdfTest.close();
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { toasts: window.pdfTest.calls.toasts, pages: document.querySelectorAll('#host .pdf-page').length };
  }, { url: '/f/bzip2.pdf', name: 'bzip2.pdf', settle: false });
  assert.deepEqual(closed, { toasts: [], pages: 0 });
  assert.deepEqual(page.errors, []);
});

test('pages look like poppler\'s pictures of the same pages, the rotated one included', async () => {
  const page = await freshPage();
  assert.equal((await openDoc(page, 'mixed')).ok, true);
  await page.evaluate(() => window.pdfTest.viewer.whenIdle());
  const drawn = async (n) => {
    await page.evaluate((k) => document.querySelector(`.pdf-page[data-page="${k}"]`).scrollIntoView(), n);
    await page.waitForSelector(`.pdf-page[data-page="${n}"][data-state="drawn"]`, { timeout: 20000 });
    return rgbaToGray(await page.evaluate((k) => window.pdfTest.canvasPixels(k), n));
  };
  const first = await drawn(1);
  const rotated = await drawn(4);
  const rotations = popplerPages(fx.files.mixed).map((p) => p.rot);
  // pdftoppm scales the page before turning it.
  const like = (ours, n) => {
    const turned = rotations[n - 1] % 180 !== 0;
    const ref = popplerGray(fx.files.mixed, n, turned ? ours.height : ours.width, turned ? ours.width : ours.height);
    return likeness(ours, ref);
  };
  assert.ok(like(first, 1) > 0.9, `page 1 likeness ${like(first, 1)}`);
  assert.ok(like(rotated, 4) > 0.9, `page 4 likeness ${like(rotated, 4)}`);
  // The measure tells pages apart: page 1 is not like poppler's page 2.
  assert.ok(like(first, 2) < 0.6, `page 1 against page 2: ${like(first, 2)}`);
});

test('a note in rich text is drawn with its page, like poppler draws it', async () => {
  const page = await freshPage();
  assert.equal((await openDoc(page, 'richNote')).ok, true);
  await page.waitForSelector('.pdf-page[data-page="1"][data-state="drawn"]', { timeout: 20000 });
  const ours = rgbaToGray(await page.evaluate(() => window.pdfTest.canvasPixels(1)));
  const like = likeness(ours, popplerGray(fx.files.richNote, 1, ours.width, ours.height));
  assert.ok(like > 0.9, `likeness ${like}`);
  // The note's dark box, 60-200 x 60-140 points from the lower left; pdf.js
  // leaves out a note it fails to read, and the page would still look alike.
  const scale = ours.width / 612;
  let sum = 0;
  let n = 0;
  for (let y = Math.ceil((792 - 130) * scale); y < (792 - 70) * scale; y++) {
    for (let x = Math.ceil(70 * scale); x < 190 * scale; x++, n++) sum += ours.data[y * ours.width + x];
  }
  assert.ok(sum / n < 60, `the note's box is ${sum / n} grey, not dark`);
});

test('canvases follow the device pixel ratio, at most 2', async () => {
  const server = await serve(TEST_DIST, fx.routes);
  const browser = await launch();
  try {
    for (const [ratio, factor] of [[1, 1], [2, 2], [3, 2]]) {
      const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, deviceScaleFactor: ratio });
      const page = await context.newPage();
      await page.goto(server.url + PAGE);
      await page.waitForFunction(() => window.pdfTestReady);
      assert.equal((await openDoc(page, 'mixed')).ok, true);
      const { pages } = await summary(page);
      const want = [Math.round((612 * RENDER_SCALE) * factor), Math.round((792 * RENDER_SCALE) * factor)];
      assert.deepEqual(pages[0].canvas, want, `ratio ${ratio}`);
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a page of 200 x 200 inches is drawn at a resolution the browser allows and stretched to its size', async () => {
  const server = await serve(TEST_DIST, fx.routes);
  const browser = await launch();
  try {
    for (const ratio of [1, 2]) {
      const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, deviceScaleFactor: ratio });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      await page.goto(server.url + PAGE);
      await page.waitForFunction(() => window.pdfTestReady);
      assert.equal((await openDoc(page, 'huge')).ok, true, `ratio ${ratio}`);
      const [{ w, h, state, canvas }] = (await summary(page)).pages;
      const side = Math.round(14400 * RENDER_SCALE);
      assert.deepEqual([w, h, state], [side, side, 'drawn'], `ratio ${ratio}`);
      const [cw, ch] = canvas;
      assert.ok(cw * ch <= 4096 * 4096 && cw * ch > 4000 * 4000, `ratio ${ratio}: canvas ${cw} x ${ch}`);
      assert.deepEqual(await page.evaluate(() => {
        const c = document.querySelector('.pdf-page canvas');
        return [c.style.width, c.style.height];
      }), [`${side}px`, `${side}px`]);
      // The content is there, where poppler puts it.
      const ours = rgbaToGray(await page.evaluate(() => window.pdfTest.canvasPixelsScaled(1, 600, 600)));
      const like = likeness(ours, popplerGray(fx.files.huge, 1, 600, 600));
      assert.ok(like > 0.9, `ratio ${ratio}: likeness to poppler ${like}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});

/** The open password dialog: its texts, or null when none is open. */
function dialog(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#modal-root .modal');
    if (!box) return null;
    return {
      title: box.querySelector('.modal-title')?.textContent,
      question: box.querySelector('.modal-body p')?.textContent,
      bold: box.querySelector('.modal-body p b')?.textContent,
      error: box.querySelector('.pdf-pw-err')?.textContent ?? null,
      placeholder: box.querySelector('.pdf-pw-in')?.placeholder,
      buttons: [...box.querySelectorAll('.modal-foot button')].map((b) => b.textContent),
      loadingShown: !document.getElementById('loading').hidden,
    };
  });
}

async function nextDialog(page) {
  await page.waitForSelector('#modal-root .modal .pdf-pw-in');
  return dialog(page);
}

async function answer(page, text, how = 'button') {
  await page.fill('.pdf-pw-in', text);
  if (how === 'enter') await page.press('.pdf-pw-in', 'Enter');
  else await page.click('.modal-foot .btn.primary');
  await page.waitForFunction(() => !document.querySelector('#modal-root .modal') || document.querySelector('.pdf-pw-in').value === '');
}

test('a password-protected PDF asks until the password is right, then offers the unlocked copy', async () => {
  const page = await freshPage();
  const opening = openDoc(page, 'aes256');
  const first = await nextDialog(page);
  assert.deepEqual(first, {
    title: '🔐 此 PDF 受密碼保護',
    question: '「aes256.pdf」已設定開啟密碼，請輸入密碼以檢視或解除密碼保護：',
    bold: 'aes256.pdf',
    error: null,
    placeholder: '請輸入 PDF 密碼…',
    buttons: ['取消', '解鎖並開啟'],
    loadingShown: false,
  });
  // The eye shows and hides what is typed.
  await page.click('.pdf-pw-eye');
  assert.equal(await page.getAttribute('.pdf-pw-in', 'type'), 'text');
  await page.click('.pdf-pw-eye');
  assert.equal(await page.getAttribute('.pdf-pw-in', 'type'), 'password');

  await answer(page, '');
  assert.equal((await nextDialog(page)).error, null, 'an empty entry asks again without an error');
  await answer(page, 'wrong', 'enter');
  assert.equal((await nextDialog(page)).error, '❌ 密碼不正確，請重新輸入！');
  await answer(page, 'still wrong');
  assert.equal((await nextDialog(page)).error, '❌ 密碼不正確，請重新輸入！');
  await answer(page, USER_PASSWORD, 'enter');

  const result = await opening;
  assert.equal(result.ok, true, result.message);
  const s = await summary(page);
  assert.equal(s.pages.length, 4);
  assert.equal(s.pages[0].state, 'drawn');
  assert.equal(s.unlockButtonHidden, false);
  assert.equal(s.unlockBannerHidden, false);
  assert.equal(await page.textContent('.pdf-unlock-banner span'),
    '🔓 此 PDF 受密碼保護（已成功解鎖閱讀）。可一鍵永久移除密碼保護，日後開啟免再輸入密碼！');
  assert.equal(await page.textContent('.pdf-unlock-banner [data-unlock-now]'), '🔓 另存無密碼版 PDF…');
  assert.equal(await page.textContent('[data-act="unlock-save"]'), '🔓 解除密碼另存');
  assert.deepEqual(page.errors, []);
});

test('cancelling the password dialog at any attempt rejects with exactly the cancel message', async () => {
  const cases = [
    ['the cancel button, first attempt', async (page) => page.click('.modal-foot button:text-is("取消")')],
    ['Escape, first attempt', async (page) => page.keyboard.press('Escape')],
    ['the backdrop, after a wrong password', async (page) => {
      await answer(page, 'nope');
      assert.equal((await nextDialog(page)).error, '❌ 密碼不正確，請重新輸入！');
      await page.mouse.click(5, 5);
    }],
  ];
  for (const [label, cancel] of cases) {
    const page = await freshPage();
    const opening = openDoc(page, 'aes256');
    await nextDialog(page);
    await cancel(page);
    const result = await opening;
    assert.equal(result.ok, false, label);
    assert.equal(result.message, CANCELLED, label);
    assert.equal(result.hostEmpty, true, `${label}: nothing is left in the pane`);
    assert.equal(await page.$('#modal-root .modal'), null, label);
  }
});

test('RC4 and owner-only encryption: the user password opens RC4 files, an owner password alone asks nothing', async () => {
  const cases = [
    ['rc4_40', RC4_PASSWORD, true],
    ['rc4_128', RC4_PASSWORD, true],
    ['ownerOnly', null, false],
  ];
  for (const [name, password, banner] of cases) {
    const page = await freshPage();
    const opening = openDoc(page, name);
    if (password) {
      await nextDialog(page);
      await answer(page, password);
    }
    const result = await opening;
    assert.equal(result.ok, true, `${name}: ${result.message}`);
    const s = await summary(page);
    assert.equal(s.pages.length, 4, name);
    assert.equal(s.pages[0].state, 'drawn', name);
    assert.equal(s.unlockBannerHidden, !banner, name);
    assert.equal(s.unlockButtonHidden, !banner, name);
  }
});

test('a file that is not a readable PDF rejects with the renderer\'s message and leaves nothing behind', async () => {
  const page = await freshPage();
  const result = await openDoc(page, 'broken');
  assert.equal(result.ok, false);
  assert.ok(result.message && result.message !== CANCELLED, result.message);
  assert.equal(result.hostEmpty, true);
});

test('the previous and next buttons and the page field move between pages, within 1 to the page count', async () => {
  const page = await freshPage();
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  const count = popplerPages(fx.files.bzip2).length;
  const info = () => page.evaluate(() => window.pdfTest.viewer.info());
  const topOf = (n) => page.evaluate((k) => {
    const box = document.querySelector('.pdf-scroll').getBoundingClientRect();
    return Math.round(document.querySelector(`.pdf-page[data-page="${k}"]`).getBoundingClientRect().top - box.top);
  }, n);

  await page.click('[data-act="prev-page"]');
  await settleOn(page, 1);
  assert.equal(await info(), `第 1 / ${count} 頁`);

  await page.click('[data-act="next-page"]');
  await settleOn(page, 2);
  assert.equal(await info(), `第 2 / ${count} 頁`);
  assert.equal(await topOf(2), 0, 'page 2 is scrolled to the top of the scroll box');

  const field = async (value) => {
    await page.evaluate((v) => {
      const input = document.querySelector('.pdf-page-in');
      input.value = v;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  };
  for (const [entered, want] of [['7', 7], ['0', 1], ['', 1], ['abc', 1], ['-5', 1], ['999', count], ['12', 12]]) {
    await field(entered);
    await settleOn(page, want);
    assert.equal(await info(), `第 ${want} / ${count} 頁`, `field "${entered}"`);
  }

  await field(String(count));
  await settleOn(page, count);
  await page.click('[data-act="next-page"]');
  await settleOn(page, count);
  assert.equal(await info(), `第 ${count} / ${count} 頁`);
  assert.ok((await page.evaluate(() => window.pdfTest.calls.refresh)) > 0, 'the tab is refreshed');
});

test('scrolling makes the page under the reading line at 35 % of the view the current page', async () => {
  const page = await freshPage({ viewport: { width: 1100, height: 800 } });
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  // Puts the line `offset` CSS pixels below the top of page n (negative: in the gap above it).
  const lineAt = (n, offset) => page.evaluate(([k, off]) => {
    const s = document.querySelector('.pdf-scroll');
    const pageTop = document.querySelector(`.pdf-page[data-page="${k}"]`).getBoundingClientRect().top;
    const line = s.getBoundingClientRect().top + s.clientHeight * 0.35;
    s.scrollTop += pageTop + off - line;
    return new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  }, [n, offset]);
  const current = () => page.evaluate(() => [document.querySelector('.pdf-page-in').value, window.pdfTest.viewer.info()]);

  await lineAt(5, 10);
  assert.deepEqual(await current(), ['5', '第 5 / 38 頁']);
  await lineAt(9, 0);
  assert.deepEqual(await current(), ['9', '第 9 / 38 頁'], 'the line on the top edge counts');
  await lineAt(9, -11);
  assert.deepEqual(await current(), ['9', '第 9 / 38 頁'], 'in the gap above page 9 nothing changes');
  await lineAt(3, 500);
  assert.deepEqual(await current(), ['3', '第 3 / 38 頁']);
});

test('only pages near the view hold canvases, wherever the user scrolls and whatever the zoom', async () => {
  const page = await freshPage({ viewport: { width: 1100, height: 800 } });
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  await idle(page);
  const drawn = async () => (await summary(page)).pages.filter((p) => p.canvas).map((p) => p.page);

  const atStart = await drawn();
  assert.ok(atStart.includes(1) && atStart.includes(2), `drawn at start: ${atStart}`);
  assert.ok(atStart.every((n) => n <= 4), `drawn at start: ${atStart}`);

  await page.evaluate(() => { const s = document.querySelector('.pdf-scroll'); s.scrollTop = s.scrollHeight; });
  await page.waitForSelector('.pdf-page[data-page="38"][data-state="drawn"]', { timeout: 20000 });
  await idle(page);
  const atEnd = await drawn();
  assert.ok(!atEnd.includes(1), `drawn at the end: ${atEnd}`);
  assert.ok(atEnd.every((n) => n >= 30), `drawn at the end: ${atEnd}`);

  // Scroll the whole document through in steps: the number of canvases stays small.
  let most = 0;
  for (let top = 0; ; top += 700) {
    const done = await page.evaluate((t) => {
      const s = document.querySelector('.pdf-scroll');
      s.scrollTop = t;
      return s.scrollTop + s.clientHeight >= s.scrollHeight - 1;
    }, top);
    await idle(page);
    most = Math.max(most, (await drawn()).length);
    if (done) break;
  }
  assert.ok(most <= 12, `at most 12 canvases at once, saw ${most}`);

  // Zoomed out by the shell, more pages show and get drawn.
  await page.evaluate(() => {
    document.querySelector('.pdf-scroll').scrollTop = 0;
    window.pdfTest.viewer.zoomTarget.style.zoom = '0.3';
  });
  await page.waitForSelector('.pdf-page[data-page="5"][data-state="drawn"]', { timeout: 20000 });
  assert.deepEqual(page.errors, []);
});

test('a window in the background keeps only the pages it shows; a page drawn again, on the focus\'s return or scrolled back to, is the same picture', async () => {
  const page = await freshPage({ viewport: { width: 1100, height: 800 } });
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  await idle(page);
  const drawn = async () => (await summary(page)).pages.filter((p) => p.canvas).map((p) => p.page);
  const pictures = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.pdf-page[data-state="drawn"]')]
    .map((p) => [p.dataset.page, p.querySelector('canvas').toDataURL()])));
  const focus = async (type) => {
    await page.evaluate((t) => window.dispatchEvent(new Event(t)), type);
    await idle(page);
  };
  const first = await pictures();
  assert.ok(first[1] && first[2], `drawn ahead with the focus: ${await drawn()}`);

  await focus('blur');
  assert.deepEqual(await drawn(), [1]);
  assert.equal((await pictures())[1], first[1]);
  // Scrolled while in the background, the pages that come into view are drawn, and only they.
  await page.evaluate(() => { document.querySelector('.pdf-page[data-page="2"]').scrollIntoView(); });
  await page.waitForSelector('.pdf-page[data-page="2"][data-state="drawn"]', { timeout: 20000 });
  await idle(page);
  assert.ok((await drawn()).every((n) => n === 2 || n === 3), `drawn in the background: ${await drawn()}`);
  assert.equal((await pictures())[2], first[2]);

  await page.evaluate(() => { document.querySelector('.pdf-scroll').scrollTop = 0; });
  await focus('focus');
  const back = await pictures();
  assert.deepEqual([back[1], back[2]], [first[1], first[2]]);

  // Far away, page 1 loses its canvas; back at the top it is drawn again as it was.
  await page.evaluate(() => { const s = document.querySelector('.pdf-scroll'); s.scrollTop = s.scrollHeight; });
  await page.waitForSelector('.pdf-page[data-page="38"][data-state="drawn"]', { timeout: 20000 });
  await idle(page);
  assert.ok(!(await drawn()).includes(1));
  await page.evaluate(() => { document.querySelector('.pdf-scroll').scrollTop = 0; });
  await page.waitForSelector('.pdf-page[data-page="1"][data-state="drawn"]', { timeout: 20000 });
  assert.equal((await pictures())[1], first[1]);
  assert.deepEqual(page.errors, []);
});

test('a new document is one blank A4 page in edit mode; startEditing opens a file in edit mode', async () => {
  const page = await freshPage();
  const result = await page.evaluate(() => window.pdfTest.open({ name: '未命名文件.pdf' }));
  assert.equal(result.ok, true, result.message);
  const s = await summary(page);
  assert.equal(s.pages.length, 1);
  assert.deepEqual([s.pages[0].w, s.pages[0].h], [Math.round(595.28 * RENDER_SCALE), Math.round(841.89 * RENDER_SCALE)]);
  assert.equal(s.pages[0].state, 'drawn');
  assert.equal(s.info, '第 1 / 1 頁');
  assert.equal(s.editing, true);
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-pages').classList.contains('editing')), true);

  assert.equal((await openDoc(page, 'mixed', { startEditing: true })).ok, true);
  assert.equal((await summary(page)).editing, true);
  await page.evaluate(() => window.pdfTest.viewer.setEditing(false));
  assert.equal((await summary(page)).editing, false);
  assert.equal(await page.evaluate(() => document.querySelector('.pdf-pages').classList.contains('editing')), false);
});

test('saving as PDF reloads the saved bytes and forgets the password; other formats change nothing', async () => {
  const page = await freshPage();
  const opening = openDoc(page, 'aes256');
  await nextDialog(page);
  await answer(page, USER_PASSWORD);
  assert.equal((await opening).ok, true);
  await page.evaluate(() => window.pdfTest.viewer.onSaved(new Uint8Array([1, 2, 3]), 'txt'));
  let s = await summary(page);
  assert.equal(s.pages.length, 4);
  assert.equal(s.unlockBannerHidden, false);

  // Standing on page 4, save a three-page document: the current page becomes the last one.
  await page.evaluate(() => document.querySelector('.pdf-page[data-page="4"]').scrollIntoView());
  await settleOn(page, 4);
  await page.evaluate(async () => {
    const bytes = await (await fetch('/f/three.pdf')).arrayBuffer();
    await window.pdfTest.viewer.onSaved(new Uint8Array(bytes), 'pdf');
  });
  s = await summary(page);
  assert.equal(s.pages.length, 3);
  assert.equal(s.count, '3');
  assert.equal(s.info, '第 3 / 3 頁');
  assert.equal(s.field, '3');
  assert.equal(s.unlockBannerHidden, true);
  assert.equal(s.unlockButtonHidden, true);
  assert.equal(s.pages[2].state, 'drawn', 'the current page is drawn after the reload');
  assert.equal(await dialog(page), null, 'no password is asked for the saved bytes');
  assert.deepEqual(page.errors, []);
});

test('destroy removes the toolbar, the banners and the pages', async () => {
  const page = await freshPage();
  assert.equal((await openDoc(page, 'mixed')).ok, true);
  await page.evaluate(() => window.pdfTest.close());
  assert.deepEqual(await page.evaluate(() => [document.getElementById('host').innerHTML, document.getElementById('subbar').innerHTML]), ['', '']);
  // Another document opens afterwards as usual.
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  assert.deepEqual(page.errors, []);
});

test('pdf.js builds no code from document content (eval is off), while the probe shows it would', async () => {
  const page = await freshPage();
  await page.evaluate(() => window.pdfTest.watchCodegen());
  const result = await openDoc(page, 'probe');
  assert.equal(result.ok, true, result.message);
  await idle(page);
  assert.deepEqual(await page.evaluate(() => window.pdfTest.generated), []);
  // The spot colour's PostScript tint (t -> t, 0, t) still applies, interpreted: the square is purple.
  const height = (await summary(page)).pages[0].canvas[1];
  const [r, g, b] = await page.evaluate((y) => window.pdfTest.pixel(1, 20, y), height - 20);
  assert.ok(Math.abs(r - 128) < 12 && g < 12 && Math.abs(b - 128) < 12, `pixel ${[r, g, b]}`);

  // Control: pdf.js with eval allowed compiles both the tint function and the glyph outlines.
  await page.evaluate(() => window.pdfTest.drawDirect('/f/probe.pdf', true));
  const generated = await page.evaluate(() => window.pdfTest.generated);
  assert.ok(generated.some((body) => body.includes('c.')), `glyph outlines compiled: ${generated.length}`);
  assert.ok(generated.length >= 2, `functions compiled: ${generated.length}`);
});

test('before printing every page is drawn and kept; after printing only the pages near the view keep theirs', async () => {
  const page = await freshPage();
  assert.equal((await openDoc(page, 'bzip2')).ok, true);
  await idle(page);
  const canvases = () => page.evaluate(() => [...document.querySelectorAll('.pdf-page')].filter((p) => p.dataset.state === 'drawn').length);
  await page.evaluate(() => window.pdfTest.viewer.beforePrint());
  assert.equal(await canvases(), popplerPages(fx.files.bzip2).length);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await idle(page);
  const left = await canvases();
  assert.ok(left >= 1 && left <= 4, `${left} canvases after printing`);
  assert.deepEqual(page.errors, []);
});

test('text in standard fonts that the file does not embed is drawn from our own font files, like poppler draws it', async () => {
  const page = await freshPage();
  const fetched = [];
  page.on('request', (r) => { if (/\.(pfb|ttf|bcmap)$/.test(new URL(r.url()).pathname)) fetched.push(new URL(r.url()).pathname); });
  const ink = (picture) => picture.data.filter((v) => v < 128).length / picture.data.length;
  const shown = async (name) => {
    assert.equal((await openDoc(page, name)).ok, true);
    await idle(page);
    return rgbaToGray(await page.evaluate(() => window.pdfTest.canvasPixels(1)));
  };
  const blank = await shown('empty');
  assert.equal(ink(blank), 0);
  for (const [name, fontFile] of [['helvetica', /^\/assets\/LiberationSans-Regular-[\w-]+\.ttf$/], ['times-bold', /^\/assets\/FoxitSerifBold-[\w-]+\.pfb$/]]) {
    const ours = await shown(name);
    assert.ok(ink(ours) > 0.02, `${name}: ink on ${(ink(ours) * 100).toFixed(2)} % of the page`);
    const like = likeness(ours, popplerGray(unembedded[name], 1, ours.width, ours.height));
    assert.ok(like > 0.9, `${name}: likeness to poppler ${like}`);
    // Not the system's fonts, which the desktop's engine may not draw at all.
    assert.ok(fetched.some((path) => fontFile.test(path)), `${name}: font files fetched: ${fetched.join(', ')}`);
  }
  assert.deepEqual(page.errors, []);
});
