import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';

test('the test build serves its pages to headless Chromium', async () => {
  const env = await open(TEST_DIST);
  try {
    const page = await env.page('/tests/pages/smoke.html');
    assert.equal(await page.textContent('#ok'), 'test pages build');
    const home = await env.page('/web/index.html');
    await home.waitForSelector('#launch-files', { state: 'attached' });
    assert.equal(await home.evaluate(() => 'isDesktop' in window || !!window.__ORVANTILE_BRIDGE__), false);
    assert.deepEqual(home.errors, []);
  } finally {
    await env.close();
  }
});
