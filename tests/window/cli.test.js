// Start-up failures end the process with a message and status 101.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { BIN } from './harness.js';

test('without a display the program says it could not be built and exits with 101', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 30_000 });
  assert.equal(r.status, 101, r.stderr);
  assert.match(r.stderr, /^error while building Orvantile: cannot open display/m);
});
