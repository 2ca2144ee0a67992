// Jumps with Ctrl+arrows land with the target row drawn inside the view,
// also where the rows draw taller than the layout's model of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { openSheet } from './sheet_page.js';

const ROWS = 400;
let d;
let env;
before(async () => {
  d = workbookDir();
  const [tall] = await d.libreOffice('xlsx', [d.make('tall', 'tall_src.xlsx', ROWS)], () => 'tall.xlsx');
  env = await open(TEST_DIST, { '/f/tall.xlsx': { body: readFileSync(tall) }, '/f/tall_raw.xlsx': { body: readFileSync(join(d.dir, 'tall_src.xlsx')) } });
});
after(async () => {
  await env?.close();
  d?.close();
});

test('Ctrl+Down and Ctrl+Up show the last and the first row, taller rows than the model or not', async () => {
  for (const file of ['tall_raw.xlsx', 'tall.xlsx']) {
    const page = await openSheet(env, { file, viewport: { width: 1000, height: 700 } });
    const drawn = await page.evaluate(() => document.querySelector('table.grid tbody th.rh[data-r="2"]').getBoundingClientRect().height);
    const press = (key) => page.evaluate(async (k) => {
      document.querySelector('.grid-scroll').dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return window.sheetTest.visibleRows();
    }, key);
    const down = await press('ArrowDown');
    assert.ok(down.includes(ROWS), `${file} (rows ${drawn} px): row ${ROWS} in view after Ctrl+Down, shown ${down[0]}–${down.at(-1)}`);
    const up = await press('ArrowUp');
    assert.ok(up.includes(1), `${file}: row 1 in view after Ctrl+Up, shown ${up[0]}–${up.at(-1)}`);
    await page.context().close();
  }
});
