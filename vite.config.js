import { defineConfig } from 'vite';
import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';

// Production: the page under web/ goes to dist/, which the host embeds.
// Test mode (`vite build --mode test`): the same page plus the test-only
// pages of tests/pages/, into a folder of its own, never into dist/.
export default defineConfig(({ mode }) => {
  const test = mode === 'test';
  const here = import.meta.dirname;
  const input = { index: resolve(here, 'web/index.html') };
  if (test) {
    for (const f of readdirSync(resolve(here, 'tests/pages'))) {
      if (f.endsWith('.html')) input[`test_${f.slice(0, -5)}`] = resolve(here, 'tests/pages', f);
    }
  }
  return {
    root: test ? here : resolve(here, 'web'),
    base: './',
    publicDir: resolve(here, 'web/public'),
    build: {
      outDir: process.env.ORVANTILE_OUT_DIR || resolve(here, test ? 'build/test-dist' : 'dist'),
      emptyOutDir: true,
      target: 'es2022',
      chunkSizeWarningLimit: 8000,
      rollupOptions: { input },
    },
  };
});
