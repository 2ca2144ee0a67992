// Editing in the real grid (headless Chromium, the sheet viewer's test
// page): Enter on a cell that 10,000 formulas read, to the grid repainted;
// Enter on a cell that no formula reads; a paste of 1,000 × 10 cells; bold
// on a 100 × 100 selection (when the toolbar is there); beside the bare
// engine evaluating every formula of the same workbook once, in this run.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/edit_grid.mjs [--formulas 10000] [--runs 5]
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';
import { bareEngineRuns, formulaWorkbook } from './formula_book.mjs';

const { values: opts } = parseArgs({ options: { formulas: { type: 'string', default: '10000' }, runs: { type: 'string', default: '5' } } });
const N = Number(opts.formulas);
const RUNS = Number(opts.runs);

const { wb, ws } = formulaWorkbook(N);
const bytes = Buffer.from(await wb.xlsx.writeBuffer());
const { formulas, times: engine } = bareEngineRuns(ws, RUNS);

const env = await open(TEST_DIST, { '/bench/formulas.xlsx': { body: bytes } });
try {
  const page = await env.page('/tests/pages/sheet_viewer.html');
  await page.waitForFunction(() => window.sheetTestReady);
  const opened = await page.evaluate(() => window.sheetTest.open({ url: '/bench/formulas.xlsx', name: 'formulas.xlsx', startEditing: true }));
  if (!opened.ok) throw new Error(opened.message);
  // the first edit builds the dependency graph; it is timed on its own
  const timings = await page.evaluate(async ({ runs, n }) => {
    const v = window.sheetTest.viewer.view;
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const enter = async (r, c, text) => {
      v.moveTo(r, c);
      v.openEditor(text);
      const t0 = performance.now();
      v.editor.el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await frames();
      return performance.now() - t0;
    };
    const first = await enter(1, 1, '2');
    const dependent = [];
    const unrelated = [];
    for (let i = 0; i < runs; i += 1) {
      dependent.push(await enter(1, 1, String(i + 3)));
      unrelated.push(await enter(n + 5, 9, String(i)));
    }
    const shownB1 = String(v.ws().findCell(1, 2).result);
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
      await frames();
      paste.push(performance.now() - t0);
    }
    const bold = [];
    if (typeof v.toggleFontProp === 'function') {
      for (let i = 0; i < runs; i += 1) {
        v.moveTo(1, 1);
        v.moveTo(100, 100, true);
        const t0 = performance.now();
        v.toggleFontProp('bold');
        await frames();
        bold.push(performance.now() - t0);
      }
    }
    return { first, dependent, unrelated, paste, bold, shownB1 };
  }, { runs: RUNS, n: N });
  if (timings.shownB1 !== String(RUNS + 2 + 1)) throw new Error(`B1 holds ${timings.shownB1}: the edit was not recalculated`);

  const full = median(engine);
  console.log(`formulas: ${formulas} (${N} read A1, ${N} do not); times to the grid repainted (two frames)`);
  console.log(`bare engine, every formula once        ${ms(full)}`);
  console.log(`first Enter on A1 (graph built)        ${ms(timings.first)}  ${(timings.first / full).toFixed(2)}× the engine`);
  console.log(`Enter on A1 (${N} dependents)         ${ms(median(timings.dependent))}  ${(median(timings.dependent) / full).toFixed(2)}× the engine`);
  console.log(`Enter on a cell no formula reads       ${ms(median(timings.unrelated))}  ${(median(timings.unrelated) / full).toFixed(4)}× the engine (target < 0.1)`);
  console.log(`paste of 1,000 × 10 cells              ${ms(median(timings.paste))}  ${(median(timings.paste) / full).toFixed(2)}× the engine`);
  if (timings.bold.length) console.log(`bold on 100 × 100 cells                ${ms(median(timings.bold))}  ${(median(timings.bold) / full).toFixed(2)}× the engine`);
  else console.log('bold on 100 × 100 cells                (no formatting toolbar in this build)');
} finally {
  await env.close();
}
