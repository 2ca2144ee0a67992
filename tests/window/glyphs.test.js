// Every symbol of the interface draws in the program's window, with the
// fonts that the setup installs and those the page serves itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { interfaceSymbols, undrawnSymbols, symbolFaces } from '../browser/glyphs.js';

let app;
before(async () => { app = await startApp(); });
after(() => app?.close());

test('each symbol of the toolbars, marks and dialogs draws, none as the missing-glyph box', async () => {
  await app.waitFor(() => !!document.querySelector('#viewport .welcome'));
  const symbols = interfaceSymbols();
  assert.deepEqual(await app.execute(undrawnSymbols, symbols), []);
  assert.deepEqual(await app.execute(undrawnSymbols, ['\u0379']), ['\u0379']);
  // The page's own fonts drew what the machine's could not.
  assert.deepEqual(await app.execute(symbolFaces), ['loaded', 'loaded', 'loaded']);
});
