// The PDF viewer inside the real shell with the desktop's file commands
// standing in (tests/pages/shell_fake_bridge.js): saving over a protected
// document's own file, the cancelled password, and zoom.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { shellEnv, desktopQuery, waitTabs, waitToast } from './shell_env.js';
import { buildFixtures, USER_PASSWORD } from './pdf_fixtures.js';

let fx;
let env;

before(async () => {
  fx = buildFixtures();
  env = await shellEnv(fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
});

async function shellPage() {
  const page = await env.page(desktopQuery({}, [], 'realviewer=pdf'));
  return page;
}

/** Puts fixture `name` at `path` in the fake host's files and opens it there (not waiting: it may ask a password). */
function startOpen(page, name, path) {
  return page.evaluate(async ([n, p]) => {
    window.__fake.files.set(p, new Uint8Array(await (await fetch(`/f/${n}.pdf`)).arrayBuffer()));
    window.__fake.emit('open-file', p);
  }, [name, path]);
}

async function enterPassword(page, password) {
  await page.waitForSelector('.pdf-pw-in');
  await page.fill('.pdf-pw-in', password);
  await page.press('.pdf-pw-in', 'Enter');
}

const writes = (page, path) => page.evaluate((p) => window.__fake.log.filter((e) => e.cmd === 'write_file' && decodeURIComponent(e.headers['x-path']) === p).length, path);

function written(page, path, stem) {
  return page.evaluate((p) => {
    const bytes = window.__fake.files.get(p);
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  }, path).then((b64) => {
    const file = join(fx.dir, `${stem}.pdf`);
    writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  });
}

const encryption = (file) => execFileSync('qpdf', ['--show-encryption', file], { encoding: 'utf8' });

/** Presses Ctrl+S and answers the in-place warning with `button`, or expects none when `button` is null. */
async function saveInPlace(page, button, naming) {
  const before = await page.evaluate(() => window.__fake.log.length);
  await page.keyboard.press('Control+s');
  if (button === null) {
    await page.waitForFunction((n) => window.__fake.log.slice(n).some((e) => e.cmd === 'write_file'), before);
    assert.equal(await page.$('.modal-title'), null, 'no question before the save');
    return;
  }
  await page.waitForSelector('.modal-title');
  assert.equal(await page.textContent('.modal-title'), '儲存提醒');
  assert.match(await page.textContent('.modal-body'), naming);
  await page.click(`.modal button:text-is("${button}")`);
  if (button === '覆蓋原檔') {
    await page.waitForFunction((n) => window.__fake.log.slice(n).some((e) => e.cmd === 'write_file')
      && document.getElementById('loading').hidden, before);
  }
}

test('Ctrl+S over a password-protected file asks first, naming the password it loses', async () => {
  const page = await shellPage();
  await startOpen(page, 'aes256', '/d/aes.pdf');
  await enterPassword(page, USER_PASSWORD);
  await waitTabs(page, 1);
  await page.click('.pdf-scroll');

  // Unchanged, it still would lose its password: asked; a cancel writes nothing.
  await saveInPlace(page, '取消', /開啟密碼.*不再有密碼保護/);
  await page.waitForSelector('.modal-title', { state: 'detached' });
  assert.equal(await writes(page, '/d/aes.pdf'), 0);
  await saveInPlace(page, '覆蓋原檔', /開啟密碼/);
  await waitToast(page, '已儲存：aes.pdf');
  assert.match(encryption(await written(page, '/d/aes.pdf', 'aes-saved')), /File is not encrypted/);
  // The file on disk has no password now: the next save asks nothing.
  await page.waitForFunction(() => document.getElementById('loading').hidden);
  await saveInPlace(page, null);

  assert.deepEqual(page.errors, []);
});

test('Ctrl+S keeps an owner-restricted file as it is, and asks once a mark would drop its restrictions', async () => {
  const page = await shellPage();
  await startOpen(page, 'ownerOnly', '/d/owner.pdf');
  await waitTabs(page, 1);
  await page.click('.pdf-scroll');
  await saveInPlace(page, null);
  assert.match(encryption(await written(page, '/d/owner.pdf', 'owner-same')), /R = 6/);
  await page.waitForFunction(() => document.getElementById('loading').hidden);
  await page.click('[data-act="check-stamp"]');
  const box = await page.evaluate(() => {
    const r = [...document.querySelectorAll('.pdf-page[data-page="1"] .pdf-overlay')].find((o) => o.getClientRects().length).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + 150 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.click(box.x, box.y);
  await saveInPlace(page, '覆蓋原檔', /權限限制/);
  await waitToast(page, '已儲存：owner.pdf');
  assert.match(encryption(await written(page, '/d/owner.pdf', 'owner-saved')), /File is not encrypted/);
  assert.deepEqual(page.errors, []);
});

test('a cancelled password opens no tab and shows nothing', async () => {
  const page = await shellPage();
  await startOpen(page, 'aes256', '/d/aes.pdf');
  await page.waitForSelector('.pdf-pw-in');
  await page.click('.modal button:text-is("取消")');
  await page.waitForFunction(() => document.getElementById('loading').hidden && !document.querySelector('.doc-pane[data-loading]'));
  assert.equal(await page.evaluate(() => window.__orvantile.W.tabs.length), 0);
  assert.equal(await page.$('.modal-title'), null, 'no error dialog');
  assert.deepEqual(page.errors, []);
});

test('zooming draws the pages near the view again at the new scale, within the canvas limits', async () => {
  const page = await shellPage();
  await startOpen(page, 'three', '/d/three.pdf');
  await waitTabs(page, 1);
  const widths = () => page.evaluate(async () => {
    await window.__orvantile.W.tabs[0].viewer.whenIdle();
    // The pages in view; those farther off keep the canvas they had until they come near again.
    const view = document.querySelector('.pdf-scroll').getBoundingClientRect();
    return [...document.querySelectorAll('.pdf-page')].filter((p) => {
      const r = p.getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom;
    }).map((p) => ({ css: parseFloat(p.style.width), canvas: p.querySelector('canvas')?.width }));
  });
  const at1 = await widths();
  assert.ok(at1.length > 0);
  for (const w of at1) assert.equal(w.canvas, w.css, 'pixel ratio 1 at zoom 1');
  for (const [presses, zoom] of [[5, 1.5], [5, 2], [-10, 1]]) {
    const key = presses > 0 ? 'Control+=' : 'Control+-';
    for (let i = 0; i < Math.abs(presses); i++) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => window.__orvantile.W.tabs[0].zoom), zoom);
    const now = await widths();
    assert.ok(now.length > 0);
    for (const w of now) assert.ok(Math.abs(w.canvas - w.css * zoom) <= 1, `zoom ${zoom}: canvas ${w.canvas} for ${w.css} CSS pixels`);
  }
  assert.deepEqual(page.errors, []);
});
