// Editing in the real grid (headless Chromium, the sheet viewer's test
// page): Enter on a cell that 10,000 formulas read, to the end of the frame
// that paints the grid; Enter on a cell that no formula reads; a paste of
// 1,000 × 10 cells; bold on a 100 × 100 selection (when the toolbar is
// there); beside the bare engine evaluating every formula of the same
// workbook once, in this run. With --baseline, a second build (of main,
// say) runs the same edits interleaved with this one.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/edit_grid.mjs [--formulas 10000] [--runs 5] [--baseline DIR]
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';
import { bareEngineRuns, formulaWorkbook } from './formula_book.mjs';

const { values: opts } = parseArgs({
  options: { formulas: { type: 'string', default: '10000' }, runs: { type: 'string', default: '5' }, baseline: { type: 'string' } },
});
const N = Number(opts.formulas);
const RUNS = Number(opts.runs);
// Enter with this many dependents, to the painted grid
const GOAL = 100;

const { wb, ws } = formulaWorkbook(N);
const bytes = Buffer.from(await wb.xlsx.writeBuffer());
const { formulas, times: engine } = bareEngineRuns(ws, RUNS);

async function session(dist) {
  const env = await open(dist, { '/bench/formulas.xlsx': { body: bytes } });
  const page = await env.page('/tests/pages/sheet_viewer.html');
  await page.waitForFunction(() => window.sheetTestReady);
  const opened = await page.evaluate(() => window.sheetTest.open({ url: '/bench/formulas.xlsx', name: 'formulas.xlsx', startEditing: true }));
  if (!opened.ok) throw new Error(opened.message);
  await page.evaluate(() => {
    window.benchPainted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    window.benchEnter = async (r, c, text) => {
      const v = window.sheetTest.viewer.view;
      v.moveTo(r, c);
      v.openEditor(text);
      await window.benchPainted();
      const t0 = performance.now();
      v.editor.el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await window.benchPainted();
      return performance.now() - t0;
    };
  });
  return { env, page };
}

/** Paste and bold, each `runs` times, in one page. */
const pasteAndBold = (page) => page.evaluate(async ({ runs, n }) => {
  const v = window.sheetTest.viewer.view;
  const line = Array.from({ length: 10 }, (_, i) => String(i)).join('\t');
  const text = Array.from({ length: 1000 }, () => line).join('\r\n');
  const paste = [];
  for (let i = 0; i < runs; i += 1) {
    v.moveTo(n + 10, 6);
    v.scroller.focus();
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const t0 = performance.now();
    v.scroller.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    await window.benchPainted();
    paste.push(performance.now() - t0);
  }
  const bold = [];
  if (typeof v.toggleFontProp === 'function') {
    for (let i = 0; i < runs; i += 1) {
      v.moveTo(1, 1);
      v.moveTo(100, 100, true);
      const t0 = performance.now();
      v.toggleFontProp('bold');
      await window.benchPainted();
      bold.push(performance.now() - t0);
    }
  }
  return { paste, bold };
}, { runs: RUNS, n: N });

const builds = [{ name: 'this build', dist: TEST_DIST }];
if (opts.baseline) builds.push({ name: 'baseline', dist: resolve(opts.baseline) });
try {
  for (const b of builds) {
    b.s = await session(b.dist);
    b.dependent = [];
    b.unrelated = [];
  }
  // the first edit builds the dependency graph; it is timed on its own
  for (const b of builds) b.first = await b.s.page.evaluate(() => window.benchEnter(1, 1, '2'));
  for (let i = 0; i < RUNS; i += 1) {
    for (const b of builds) {
      b.dependent.push(await b.s.page.evaluate((t) => window.benchEnter(1, 1, t), String(i + 3)));
      b.unrelated.push(await b.s.page.evaluate(({ r, t }) => window.benchEnter(r, 9, t), { r: N + 5, t: String(i) }));
    }
  }
  for (const b of builds) {
    b.shownB1 = await b.s.page.evaluate(() => String(window.sheetTest.viewer.view.ws().findCell(1, 2).result));
    if (b.shownB1 !== String(RUNS + 2 + 1)) throw new Error(`${b.name}: B1 holds ${b.shownB1}: the edit was not recalculated`);
    Object.assign(b, await pasteAndBold(b.s.page));
  }
} finally {
  for (const b of builds) await b.s?.env.close();
}

const full = median(engine);
const base = builds[1];
const vs = (b, what) => (base && b !== base ? `, ${(median(b[what]) / median(base[what])).toFixed(2)} × the baseline` : '');
console.log(`formulas: ${formulas} (${N} read A1, ${N} do not); times to the end of the painting frame; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
console.log(`bare engine, every formula once        ${ms(full)}`);
for (const b of builds) {
  const dep = median(b.dependent);
  console.log(`${b.name} (${b.dist})`);
  console.log(`  first Enter on A1 (graph built)      ${ms(b.first)}  ${(b.first / full).toFixed(2)}× the engine`);
  console.log(`  Enter on A1 (${N} dependents)       ${ms(dep)}  ${(dep / full).toFixed(2)}× the engine, ${(dep / GOAL).toFixed(2)} × the goal of ${GOAL} ms: ${dep < GOAL ? 'met' : 'NOT met'}${vs(b, 'dependent')}`);
  console.log(`  Enter on a cell no formula reads     ${ms(median(b.unrelated))}  ${(median(b.unrelated) / full).toFixed(4)}× the engine (target < 0.1)${vs(b, 'unrelated')}`);
  console.log(`  paste of 1,000 × 10 cells            ${ms(median(b.paste))}  ${(median(b.paste) / full).toFixed(2)}× the engine${vs(b, 'paste')}`);
  if (b.bold.length) console.log(`  bold on 100 × 100 cells              ${ms(median(b.bold))}  ${(median(b.bold) / full).toFixed(2)}× the engine${vs(b, 'bold')}`);
  else console.log('  bold on 100 × 100 cells              (no formatting toolbar in this build)');
}
