// Editing and scrolling a large workbook in the real grid (the sheet
// viewer's test page in headless Chromium): a committed cell, its undo, a
// row inserted near the top, a wheel step, a scrollbar jump and Ctrl+Down /
// Ctrl+Up, each timed to the grid repainted (two frames) and printed with
// its ratio to its goal. LibreOffice's conversion of the same file to CSV
// is timed in the same run as the scale of this machine at that moment.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/edit_large.mjs [--rows 100000] [--cols 10] [--runs 5]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: { rows: { type: 'string', default: '100000' }, cols: { type: 'string', default: '10' }, runs: { type: 'string', default: '5' } },
});
const ROWS = Number(opts.rows);
const RUNS = Number(opts.runs);
const ROOT = resolve(import.meta.dirname, '../..');
// goals, in ms to the repainted grid
const GOALS = { commit: 100, undo: 100, 'insert row': 300, 'wheel step': 16, 'scrollbar jump': 100 };

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-edit-'));
try {
  const file = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', file, String(ROWS), opts.cols]);
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  spawnSync('/usr/bin/soffice', [profile, '--headless', '--terminate_after_init'], { stdio: 'ignore' });
  const t0 = performance.now();
  spawnSync('/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', dir, file], { stdio: 'ignore' });
  const lo = performance.now() - t0;

  const env = await open(TEST_DIST, { '/f/big.xlsx': { body: readFileSync(file) } });
  let r;
  try {
    const page = await env.page('/tests/pages/sheet_viewer.html', { viewport: { width: 1280, height: 860 } });
    await page.waitForFunction(() => window.sheetTestReady);
    const opened = await page.evaluate(() => window.sheetTest.open({ url: '/f/big.xlsx', name: 'big.xlsx', ext: 'xlsx', startEditing: true }));
    if (!opened.ok) throw new Error(opened.message);
    const scroller = await page.locator('.grid-scroll').boundingBox();
    await page.mouse.move(scroller.x + 300, scroller.y + 300);
    const timed = (what, i) => page.evaluate(async ({ what, i, rows }) => {
      const v = window.sheetTest.viewer.view;
      const s = v.scroller;
      const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const key = (k, ctrl) => s.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: ctrl, bubbles: true, cancelable: true }));
      if (what === 'commit') {
        v.moveTo(5 + i, 2);
        v.openEditor(String(1000 + i));
      }
      if (what === 'insert row') v.moveTo(3, 1);
      if (what === 'scrollbar jump') s.scrollTop = 0;
      await frames();
      const t0 = performance.now();
      if (what === 'commit') v.editor.el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      else if (what === 'undo') key('z', true);
      else if (what === 'insert row') v.spliceStructure('ins-row');
      else if (what === 'scrollbar jump') s.scrollTop = s.scrollHeight * (0.3 + 0.1 * i);
      await frames();
      const t = performance.now() - t0;
      if (what === 'insert row') {
        key('z', true);
        await frames();
      }
      return t;
    }, { what, i, rows: ROWS });
    // a real wheel step of 60 px, timed from the wheel to the two frames after the scroll it makes
    const wheel = async () => {
      await page.evaluate(() => {
        window.benchWheel = new Promise((done) => {
          const s = window.sheetTest.viewer.view.scroller;
          const t0 = performance.now();
          s.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0))), { once: true });
        });
      });
      await page.mouse.wheel(0, 60);
      return page.evaluate(() => window.benchWheel);
    };
    const jumps = await page.evaluate(async (rows) => {
      const v = window.sheetTest.viewer.view;
      const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const press = async (k) => {
        const t0 = performance.now();
        v.scroller.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
        await frames();
        return { ms: performance.now() - t0, shown: window.sheetTest.visibleRows() };
      };
      v.moveTo(1, 1);
      const down = await press('ArrowDown');
      const up = await press('ArrowUp');
      return { down: { ms: down.ms, ok: down.shown.includes(rows) }, up: { ms: up.ms, ok: up.shown.includes(1) } };
    }, ROWS);
    r = { commit: [], undo: [], 'insert row': [], 'wheel step': [], 'scrollbar jump': [] };
    for (let i = 0; i < RUNS; i += 1) {
      r.commit.push(await timed('commit', i));
      r.undo.push(await timed('undo', i));
      r['insert row'].push(await timed('insert row', i));
      r['scrollbar jump'].push(await timed('scrollbar jump', i));
    }
    await page.evaluate(() => { window.sheetTest.viewer.view.scroller.scrollTop = 0; });
    for (let i = 0; i < RUNS; i += 1) r['wheel step'].push(await wheel());
    r.jumps = jumps;
  } finally {
    await env.close();
  }
  const verdict = (ok) => (ok ? 'met' : 'NOT met');
  console.log(`${ROWS} × ${opts.cols} workbook by openpyxl; median of ${RUNS}; soffice --convert-to csv of it ${ms(lo)} (the machine's pace)`);
  for (const [what, goal] of Object.entries(GOALS)) {
    const t = median(r[what]);
    console.log(`  ${what.padEnd(16)} ${ms(t)}  ${(t / goal).toFixed(2)} × the goal of ${goal} ms: ${verdict(t < goal)}`);
  }
  console.log(`  Ctrl+Down        ${ms(r.jumps.down.ms)}  last row in view: ${verdict(r.jumps.down.ok)}`);
  console.log(`  Ctrl+Up          ${ms(r.jumps.up.ms)}  first row in view: ${verdict(r.jumps.up.ok)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
