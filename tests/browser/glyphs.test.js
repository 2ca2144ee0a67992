// Every symbol of the interface draws in a browser, whatever fonts the
// machine has: the page serves its own for those that no font has here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, DIST } from './harness.js';
import { interfaceSymbols, undrawnSymbols, symbolFaces } from './glyphs.js';

test('each symbol of the toolbars, marks and dialogs draws, none as the missing-glyph box', async () => {
  const symbols = interfaceSymbols();
  assert.ok(symbols.includes('🗑') && symbols.includes('⯇') && symbols.includes('⧉'), symbols.join(' '));
  const env = await open(DIST);
  try {
    const page = await env.page('/index.html');
    await page.waitForFunction(() => !!document.querySelector('#viewport .welcome'));
    assert.deepEqual(await page.evaluate(undrawnSymbols, symbols), []);
    // The reference is a real missing glyph: a code point no font has.
    assert.deepEqual(await page.evaluate(undrawnSymbols, ['\u0379']), ['\u0379']);
  // The page's own fonts drew what the machine's could not.
  assert.deepEqual(await page.evaluate(symbolFaces), ['loaded', 'loaded', 'loaded']);
  } finally {
    await env.close();
  }
});
