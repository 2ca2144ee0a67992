import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';

test('the test build serves its pages to headless Chromium', async () => {
  const env = await open(TEST_DIST);
  try {
    const page = await env.page('/tests/pages/smoke.html');
    assert.equal(await page.textContent('#ok'), 'test pages build');
    assert.equal(await page.evaluate(() => !!window.__ORVANTILE_BRIDGE__), false);
  } finally {
    await env.close();
  }
});
