// `cmake --install` puts the program, its desktop entry and its icons where
// a Linux desktop finds them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BIN } from './harness.js';

// The types of the document kinds the program opens, as the desktop names them.
const TYPES = {
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  docm: 'application/vnd.ms-word.document.macroEnabled.12',
  dotx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.template',
  dotm: 'application/vnd.ms-word.template.macroEnabled.12',
  doc: 'application/msword',
  dot: 'application/msword-template',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  xlsm: 'application/vnd.ms-excel.sheet.macroEnabled.12',
  xltx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.template',
  xls: 'application/vnd.ms-excel',
  xlsb: 'application/vnd.ms-excel.sheet.binary.macroEnabled.12',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
  csv: 'text/csv',
  tsv: 'text/tab-separated-values',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  ppsx: 'application/vnd.openxmlformats-officedocument.presentationml.slideshow',
  potx: 'application/vnd.openxmlformats-officedocument.presentationml.template',
  pptm: 'application/vnd.ms-powerpoint.presentation.macroEnabled.12',
  ppt: 'application/vnd.ms-powerpoint',
  pps: 'application/vnd.ms-powerpoint',
  pdf: 'application/pdf',
};

test('cmake --install lays out the program, its desktop entry and icons', () => {
  const build = dirname(dirname(dirname(BIN)));  // <build>/src/main/orvantile
  const prefix = mkdtempSync(join(tmpdir(), 'orvantile-install-'));
  try {
    execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: 'pipe' });
    assert.ok(existsSync(join(prefix, 'bin/orvantile')));
    // The web process extension that carries large bodies, where the program looks for it.
    const libdirs = ['lib', 'lib64', 'lib/x86_64-linux-gnu'].filter((d) => existsSync(join(prefix, d, 'orvantile/web-extensions/liborvantile-web.so')));
    assert.equal(libdirs.length, 1, 'liborvantile-web.so under <prefix>/<libdir>/orvantile/web-extensions');
    for (const size of ['32x32', '128x128', '256x256']) {
      const icon = readFileSync(join(prefix, `share/icons/hicolor/${size}/apps/orvantile.png`));
      assert.equal(icon.subarray(1, 4).toString(), 'PNG', size);
      const [w, h] = [icon.readUInt32BE(16), icon.readUInt32BE(20)];
      assert.equal(`${w}x${h}`, size);
    }
    assert.ok(existsSync(join(prefix, 'share/icons/hicolor/scalable/apps/orvantile.svg')));

    const entry = readFileSync(join(prefix, 'share/applications/orvantile.desktop'), 'utf8');
    const keys = Object.fromEntries(entry.split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    assert.equal(keys.Type, 'Application');
    assert.equal(keys.Exec, 'orvantile %F');
    assert.equal(keys.Icon, 'orvantile');
    const declared = new Set(keys.MimeType.split(';').filter(Boolean));
    for (const [ext, type] of Object.entries(TYPES)) assert.ok(declared.has(type), `.${ext} (${type})`);
  } finally {
    rmSync(prefix, { recursive: true, force: true });
  }
});
