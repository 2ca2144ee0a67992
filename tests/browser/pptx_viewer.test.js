// The PowerPoint viewer in headless Chromium on presentations that
// LibreOffice Impress wrote: slide sizes and counts, slides drawn as
// LibreOffice draws them, the presentation's own slide order, the outline
// of a package the library cannot draw, the PDF of the slide texts, and
// hostile slide texts, links and chart titles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, pdfInfo, rasterize, ink } from './text_tools.js';
import { popplerGray, rgbaToGray, likeness } from './pdf_fixtures.js';
import { ocr } from './docx_fixtures.js';
import { zipBomb } from './zip_bomb.js';
import { readFileSync } from 'node:fs';
import {
  deckDir, reorderSlides, undrawableDeck, withoutSlides, pdfPageTexts, themeColouredCharts, withLinkedPicture, themeAccents, popplerAverage,
} from './pptx_fixtures.js';

// LibreOffice's own templates, whose slides take their backgrounds from their layouts and masters.
const TEMPLATES = ['Vintage', 'Freshes', 'Candy'];
const TEMPLATE_DIR = '/usr/lib/libreoffice/share/template/common/presnt';

// tesseract's worker threads only fight the test browsers for the processors.
process.env.OMP_THREAD_LIMIT ??= '1';

let env;
let fx;
const docs = {}; // address → bytes

before(async () => {
  fx = deckDir();
  const decks = fx.make({ wide: ['wide'], classic: ['classic'], media: ['media'], hostile: ['hostile'], large: ['large', 60] });
  decks.reordered = await reorderSlides(decks.wide, [2, 0, 1]);
  fx.put('reordered.pptx', decks.reordered);
  decks.undrawable = await undrawableDeck(decks.reordered, { cutSlide: 1 });
  decks.noslides = await withoutSlides(decks.wide);
  decks.themechart = await themeColouredCharts(decks.media);
  decks.linked = await withLinkedPicture(decks.media);
  for (const t of TEMPLATES) fx.put(`${t}.otp`, readFileSync(`${TEMPLATE_DIR}/${t}.otp`));
  Object.assign(decks, Object.fromEntries(Object.entries(fx.convert(TEMPLATES.map((t) => `${t}.otp`), 'pptx'))
    .map(([name, bytes]) => [name.replace('.otp', ''), bytes])));
  fx.convert(['wide.pptx', 'media.pptx', 'reordered.pptx', ...TEMPLATES.map((t) => `${t}.pptx`)], 'pdf');
  for (const [stem, bytes] of Object.entries(decks)) docs[`/doc/${stem}.pptx`] = bytes;
  // The slide show and template forms of the classic deck.
  for (const ext of ['ppsx', 'potx']) docs[`/doc/classic.${ext}`] = fx.convert(['classic.pptx'], ext)['classic.pptx'];
  docs['/doc/notzip.pptx'] = Buffer.from('plain text, not a package');
  // One slide part unpacks to 300 MiB behind headers that claim 1 KiB.
  docs['/doc/bomb.pptx'] = await zipBomb('ppt/slides/slide1.xml', 300);
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

// Every error of the page, the drawing library's included: a master that
// fails for want of default text styles (LibreOffice writes none) loses its shapes.
const ownErrors = (page) => page.errors;

async function viewerPage() {
  const page = await env.page('/tests/pages/pptx_viewer.html');
  await page.route('**/doc/**', (route) => {
    const body = docs[new URL(route.request().url()).pathname];
    route.fulfill({ status: body ? 200 : 404, body: body ? Buffer.from(body) : '' });
  });
  await page.waitForFunction(() => window.ready === true);
  page.dialogs = 0;
  page.on('dialog', (d) => {
    page.dialogs += 1;
    d.dismiss();
  });
  return page;
}

const openDeck = (page, stem, name = `${stem}.pptx`) => page.evaluate(([u, n]) => window.openPptx(u, n), [`/doc/${stem}.pptx`, name]);
const shownSlides = (page) => page.evaluate(() => [...document.querySelectorAll('.pptx-inner .pptx-preview-slide-wrapper')]
  .map((s) => ({ w: s.offsetWidth, h: s.offsetHeight, text: s.innerText.split('\n').map((l) => l.trim()).filter(Boolean) })));

/** A drawn slide as grey values at the given size (its screenshot, scaled in the page). */
async function slidePicture(page, index, width, height) {
  const shot = await page.locator('.pptx-preview-slide-wrapper').nth(index).screenshot();
  const rgba = await page.evaluate(async ([b64, w, h]) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, w, h);
    const px = g.getImageData(0, 0, w, h).data;
    let s = '';
    for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode(...px.subarray(i, i + 0x8000));
    return btoa(s);
  }, [shot.toString('base64'), width, height]);
  return rgbaToGray({ width, height, rgba });
}

test('genuine decks: slide count and size, the viewer object, nothing asked of the tab', async () => {
  const page = await viewerPage();
  const decks = [['wide', 3, 540], ['classic', 3, 720], ['classic.ppsx', 3, 720], ['classic.potx', 3, 720], ['large', 60, 540], ['media', 2, 540]];
  for (const [stem, count, height] of decks) {
    const name = stem.includes('.') ? stem : `${stem}.pptx`;
    assert.equal(await page.evaluate(([u, n]) => window.openPptx(u, n), [`/doc/${name}`, name]), `${count} 張投影片`, stem);
    const slides = await shownSlides(page);
    assert.equal(slides.length, count, stem);
    assert.ok(slides.every((s) => s.w === 960 && s.h === height), `${stem}: ${JSON.stringify(slides.map((s) => [s.w, s.h]))}`);
    assert.equal(await page.locator('.ppt-slide').count(), 0, `${stem}: no outline`);
    if (stem === 'large') assert.deepEqual(slides.map((s) => s.text[0]), Array.from({ length: 60 }, (_, i) => `Slide number ${i + 1}`));
  }
  const viewer = await page.evaluate(() => ({
    label: window.viewer.label, canEdit: window.viewer.canEdit, editing: window.viewer.editing,
    zoomIsInner: window.viewer.zoomTarget === document.querySelector('.pptx-view > .pptx-inner'),
    formats: window.viewer.saveFormats(),
    members: ['setEditing', 'inPlaceWarning', 'onSaved', 'onZoom', 'beforePrint'].filter((m) => m in window.viewer),
  }));
  assert.deepEqual(viewer, {
    label: 'PowerPoint 簡報', canEdit: false, editing: false, zoomIsInner: true,
    formats: [{ ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' }], members: [],
  });
  await page.evaluate(() => window.viewer.destroy());
  assert.equal(await page.locator('#host > *').count(), 0, 'destroy leaves nothing in the host');
  assert.deepEqual(await page.evaluate(() => window.calls), []);
  assert.deepEqual(ownErrors(page), []);
});

test('slides look like LibreOffice draws them: text, a chart and pictures', async () => {
  const page = await viewerPage();
  const [w, h] = [192, 108];
  for (const [stem, pages] of [['wide', 3], ['media', 2]]) {
    await openDeck(page, stem);
    // Charts are drawn after the slides, as SVG.
    if (stem === 'media') {
      await page.waitForFunction(() => document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg rect, .pptx-preview-slide-wrapper-0 svg path').length > 5);
      // the chart animates its bars in, with pauses between its steps: wait
      // until its drawing has stood still for a second
      await page.waitForFunction(() => {
        const svg = document.querySelector('.pptx-preview-slide-wrapper-0 svg');
        const now = svg ? svg.innerHTML : '';
        if (now !== window.lastChartDrawing) {
          window.lastChartDrawing = now;
          window.chartStillSince = performance.now();
        }
        return performance.now() - window.chartStillSince >= 1000;
      }, null, { polling: 100 });
    }
    const theirs = Array.from({ length: pages }, (_, i) => popplerGray(`${fx.dir}/${stem}.pdf`, i + 1, w, h));
    for (let i = 0; i < pages; i += 1) {
      const ours = await slidePicture(page, i, w, h);
      const dark = ours.data.filter((v) => v < 200).length / ours.data.length;
      assert.ok(dark > 0.003, `${stem} slide ${i + 1} has ink: ${dark}`);
      const same = likeness(ours, theirs[i], 4);
      const others = theirs.filter((_, j) => j !== i).map((t) => likeness(ours, t, 4));
      assert.ok(same > 0.3, `${stem} slide ${i + 1}: likeness to LibreOffice's ${same}`);
      assert.ok(others.every((o) => o < same), `${stem} slide ${i + 1}: closer to its own page (${same}) than to the others (${others})`);
    }
  }
  assert.equal(await page.locator('.pptx-preview-slide-wrapper-1 img[src^="data:image/png"]').count(), 2, 'both pictures');
});

/** The average colour [r, g, b] of a drawn slide, once its pictures have decoded. */
async function slideAverage(page, index) {
  await page.evaluate(async () => {
    const urls = [...document.querySelectorAll('.pptx-preview-slide-wrapper *')]
      .map((n) => /url\("?(.*?)"?\)/.exec(n.style.backgroundImage || '')?.[1] || (n.localName === 'img' ? n.src : null)).filter(Boolean);
    await Promise.all(urls.map((u) => { const i = new Image(); i.src = u; return i.decode().catch(() => {}); }));
  });
  const shot = await page.locator('.pptx-preview-slide-wrapper').nth(index).screenshot();
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    [c.width, c.height] = [64, Math.round((64 * img.height) / img.width)];
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, c.width, c.height);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < px.length; i += 4) for (let k = 0; k < 3; k += 1) sum[k] += px[i + k];
    return sum.map((v) => v / (px.length / 4));
  }, shot.toString('base64'));
}

const distance = (a, b) => Math.hypot(...a.map((v, i) => v - b[i]));

test('slides show the backgrounds of their layouts and masters: LibreOffice\'s own templates', async () => {
  const page = await viewerPage();
  for (const t of TEMPLATES) {
    const info = await openDeck(page, t);
    const count = Number.parseInt(info, 10);
    assert.equal(await page.locator('.ppt-slide').count(), 0, `${t}: drawn, not outlined`);
    for (let i = 0; i < Math.min(count, 4); i += 1) {
      const ours = await slideAverage(page, i);
      const theirs = popplerAverage(`${fx.dir}/${t}.pdf`, i + 1);
      const off = distance(ours, theirs);
      // A slide drawn white where LibreOffice shows a picture is far off;
      // the two draw the same picture a little apart in tone and crop.
      assert.ok(off < 50 && off < distance([255, 255, 255], theirs) / 2,
        `${t} slide ${i + 1}: ours ${ours.map(Math.round)}, LibreOffice's ${theirs.map(Math.round)}, ${off.toFixed(1)} apart`);
    }
  }
  assert.deepEqual(ownErrors(page), []);
});

test('a chart whose series take the theme\'s colours draws its bars and legend in the accents', async () => {
  const page = await viewerPage();
  await openDeck(page, 'themechart');
  // as the chart engine writes colours
  const accents = (await themeAccents(docs['/doc/themechart.pptx'])).slice(0, 2)
    .map((hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(',')})`);
  await page.waitForFunction((colours) => {
    const fills = [...document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg path')].map((p) => (p.getAttribute('fill') || '').replace(/\s/g, ''));
    return colours.every((c) => fills.filter((f) => f === c).length >= 4);
  }, accents, { timeout: 20_000 }).catch(() => {});
  const drawn = await page.evaluate(() => ({
    fills: [...document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg path')].map((p) => (p.getAttribute('fill') || '').replace(/\s/g, '')),
    texts: [...document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg text')].map((t) => t.textContent),
  }));
  // Three bars of each series plus its legend mark, in the first two accents.
  for (const colour of accents) assert.ok(drawn.fills.filter((f) => f === colour).length >= 4, `${colour} in ${drawn.fills}`);
  assert.ok(drawn.texts.includes('North') && drawn.texts.includes('South'), `legend: ${drawn.texts}`);
  assert.deepEqual(ownErrors(page), []);
});

test('a linked picture is left out of its slide; the rest of the deck draws', async () => {
  const page = await viewerPage();
  assert.equal(await openDeck(page, 'linked'), '2 張投影片');
  assert.equal(await page.locator('.ppt-slide').count(), 0, 'not the outline');
  assert.deepEqual((await shownSlides(page)).map((s) => s.text[0]), ['Sales by Region', 'Pictures']);
  await page.waitForFunction(() => document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg path').length > 5);
  const pictures = await page.evaluate(() => [0, 1].map((i) => [...document.querySelectorAll(`.pptx-preview-slide-wrapper-${i} img`)]
    .map((img) => img.getAttribute('src')?.slice(0, 15) ?? null)));
  assert.deepEqual(pictures, [[], ['data:image/png;', 'data:image/png;']]);
  assert.deepEqual(ownErrors(page), []);
});

test('a deck whose slides were moved shows, outlines and exports them in its slide list order, as LibreOffice does', async () => {
  const page = await viewerPage();
  const theirs = pdfPageTexts(`${fx.dir}/reordered.pdf`);
  assert.deepEqual(theirs.map((lines) => lines[0]), ['Questions', 'Quarterly Review', 'Roadmap']);

  await openDeck(page, 'reordered');
  assert.deepEqual((await shownSlides(page)).map((s) => s.text), theirs);
  const blocks = theirs.map((lines, i) => `── 投影片 ${i + 1} ──\n${lines.join('\n')}`);
  assert.equal(await page.evaluate(() => window.slideTexts()), blocks.join('\n\n'));

  // The same deck as the library cannot draw it, its second slide in the list cut short.
  assert.equal(await openDeck(page, 'undrawable'), '3 張投影片');
  const outline = await page.evaluate(() => ({
    width: document.querySelector('.pptx-inner').style.width,
    slides: [...document.querySelectorAll('.pptx-inner > section.ppt-slide')].map((s) => s.innerHTML),
  }));
  assert.equal(outline.width, '100%');
  assert.deepEqual(outline.slides, [
    '<div class="ppt-no">投影片 1</div><h2>Questions</h2>',
    '<div class="ppt-no">投影片 2</div><p class="muted">（空白投影片）</p>',
    '<div class="ppt-no">投影片 3</div><h2>Roadmap</h2><p>Ship the viewer</p><p>Measure the speed</p>',
  ]);
  assert.equal(await page.evaluate(() => window.slideTexts()), [blocks[0], '── 投影片 2 ──\n（無文字內容）', blocks[2]].join('\n\n'));
  assert.deepEqual(ownErrors(page), []);
});

test('the PDF export: the slide texts under the fixed title, as pictures with ink on every page', async () => {
  const page = await viewerPage();
  await openDeck(page, 'wide', 'Annual plan.pptx');
  const pdf = fromBase64(await page.evaluate(() => window.exportB64('pdf')));
  assert.equal(pdfInfo(pdf).pages, 1);
  const read = ocr(pdf, 1);
  for (const line of pdfPageTexts(`${fx.dir}/wide.pdf`).flat()) assert.ok(read.includes(line), `"${line}" in ${JSON.stringify(read)}`);
  // The title is the fixed one, whatever the file is called.
  const same = await page.evaluate(async () => {
    const { textToPdf } = window;
    const text = await window.slideTexts();
    const b64 = (bytes) => {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    return [b64(await textToPdf(text, 'PowerPoint 簡報')), b64(await textToPdf(text, 'Annual plan'))];
  });
  const ours = rasterize(pdf);
  assert.equal(ink(ours) > 0, true);
  const diff = (b64) => { const r = rasterize(fromBase64(b64)); let n = 0; for (let i = 0; i < r.data.length; i += 1) if (r.data[i] !== ours.data[i]) n += 1; return n; };
  assert.equal(diff(same[0]), 0, 'drawn with the title "PowerPoint 簡報"');
  assert.ok(diff(same[1]) > 0, 'not with the file name');

  // Sixty slides: every block on its pages, each page with ink.
  await openDeck(page, 'large');
  const text = await page.evaluate(() => window.slideTexts());
  assert.equal(text.split('\n').length, 60 * 4 - 1);
  const big = fromBase64(await page.evaluate(() => window.exportB64('pdf')));
  const { pages } = pdfInfo(big);
  assert.equal(pages, Math.ceil((2 + 60 * 4 - 1) / 33));
  for (let p = 1; p <= pages; p += 1) assert.ok(ink(rasterize(big, p, 36)) > 50, `page ${p} has ink`);

  // Any other format fails instead of answering nothing.
  const other = await page.evaluate(() => window.viewer.exportAs('pptx').then(() => 'resolved', (e) => e.message));
  assert.equal(other, 'PowerPoint 簡報只能匯出為 PDF 文件');
});

test('hostile slide texts, links and chart titles stay text: nothing runs, no link leaves for anything but the web', async () => {
  const page = await viewerPage();
  await openDeck(page, 'hostile');
  await page.waitForFunction(() => document.querySelectorAll('.pptx-preview-slide-wrapper-1 svg text').length > 2);
  const slides = await shownSlides(page);
  assert.deepEqual(slides[0].text.slice(0, 2), ['<img src=x onerror="window.pwned=1">', '<script>window.pwned=2</script>']);
  // Over the chart's bars and labels, where its engine would show a tooltip.
  const box = await page.locator('.pptx-preview-slide-wrapper-1 svg').first().boundingBox();
  for (let x = 0.1; x < 1; x += 0.1) await page.mouse.move(box.x + box.width * x, box.y + box.height * 0.6);

  // What a later drawing step adds is cleaned before it can load or run.
  await page.evaluate(() => {
    const slide = document.querySelector('.pptx-preview-slide-wrapper-1');
    slide.insertAdjacentHTML('beforeend', '<img id="late" src="x:y" onerror="window.pwned=7"><a id="js" href="javascript:window.pwned=8">x</a>'
      + '<a id="web" href="https://example.com/">w</a><iframe srcdoc="<script>parent.pwned=9</script>"></iframe>');
  });
  await page.waitForTimeout(0);
  const state = await page.evaluate(() => {
    const inner = document.querySelector('.pptx-inner');
    const all = [...inner.querySelectorAll('*')];
    return {
      pwned: window.pwned ?? null,
      handlers: all.filter((n) => [...n.attributes].some((a) => /^on/i.test(a.name))).length,
      active: inner.querySelectorAll('script, iframe, object, embed').length,
      foreignMedia: all.filter((n) => n.hasAttribute('src') && !/^(data|blob):/.test(n.getAttribute('src'))).length,
      links: [...inner.querySelectorAll('a')].map((a) => [a.id, a.getAttribute('href'), a.target]),
    };
  });
  assert.deepEqual(state, {
    pwned: null, handlers: 0, active: 0, foreignMedia: 0,
    links: [['js', null, ''], ['web', 'https://example.com/', '_blank']],
  });
  assert.equal(page.dialogs, 0);
  assert.deepEqual(ownErrors(page), []);
});

test('opening and closing another presentation leaves the charts of an open one drawn', async () => {
  const page = await viewerPage();
  await openDeck(page, 'media');
  const chart = '#host .pptx-preview-slide-wrapper-0 svg path';
  await page.waitForFunction((c) => document.querySelectorAll(c).length > 5, chart);
  await page.waitForTimeout(1500); // the bars grow in
  const before = await page.evaluate((c) => [...document.querySelectorAll(c)].map((p) => p.getAttribute('d')), chart);
  // The library disposes every chart of the page when any previewer starts or ends.
  await page.evaluate(async () => {
    const second = document.createElement('div');
    document.body.append(second);
    const data = await (await fetch('/doc/hostile.pptx')).arrayBuffer();
    const viewer = await window.createPptxViewer({ host: second, data });
    await new Promise((ok) => setTimeout(ok, 200));
    viewer.destroy();
    second.remove();
  });
  const after = await page.evaluate((c) => [...document.querySelectorAll(c)].map((p) => p.getAttribute('d')), chart);
  assert.deepEqual(after, before);
  assert.deepEqual(ownErrors(page), []);
});

test('a file that is not a package or unpacks too large fails with its message and leaves nothing behind; a package without slides opens empty', async () => {
  const page = await viewerPage();
  const message = await page.evaluate(() => window.openPptx('/doc/notzip.pptx').then(() => 'opened', (e) => e.message));
  assert.equal(message, '不是有效的 PowerPoint (.pptx) 檔案');
  assert.equal(await page.locator('#host > *').count(), 0);

  // A zip bomb: refused before the drawing library unpacks the part.
  assert.ok(docs['/doc/bomb.pptx'].length < 1024 * 1024);
  const bomb = await page.evaluate(() => window.openPptx('/doc/bomb.pptx').then(() => 'opened', (e) => e.message));
  assert.equal(bomb, '檔案解壓縮後的內容過大，可能已損毀或並非真正的簡報，無法開啟。');
  assert.equal(await page.locator('#host > *').count(), 0);
  const used = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  assert.ok(used < 256 * 1024 * 1024, `heap ${used}`);

  assert.equal(await openDeck(page, 'noslides'), '');
  assert.equal(await page.locator('.pptx-inner > .pptx-preview-wrapper').count(), 1);
  assert.equal(await page.locator('.pptx-preview-slide-wrapper, .ppt-slide').count(), 0, 'no slides and no outline');
});
