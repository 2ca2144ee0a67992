import { test } from 'node:test';
import assert from 'node:assert/strict';
import { basename, dirname, pathSep, extname, isDesktop, takeOpenFiles, assocApi, setWindowEmpty } from '../../web/src/shell/native.js';
import { esc, errorText } from '../../web/src/shell/kit.js';

test('path functions split at slashes and backslashes alike', () => {
  const cases = [
    // [path, basename, dirname, pathSep, extname]
    ['Report.DOCX', 'Report.DOCX', '', '/', 'docx'],
    ['.gitignore', '.gitignore', '', '/', ''],
    ['notes.', 'notes.', '', '/', ''],
    ['build.old/readme', 'readme', 'build.old', '/', ''],
    ['C:\\docs\\a.pdf', 'a.pdf', 'C:\\docs', '\\', 'pdf'],
    ['/home/u/docs/', '', '/home/u/docs', '/', ''],
    ['/x.pdf', 'x.pdf', '', '/', 'pdf'],
    ['C:\\docs/mixed\\b.tar.GZ', 'b.tar.GZ', 'C:\\docs/mixed', '\\', 'gz'],
    ['/Users/a/報告 1.docx', '報告 1.docx', '/Users/a', '/', 'docx'],
    ['', '', '', '/', ''],
  ];
  for (const [path, base, dir, sep, ext] of cases) {
    assert.equal(basename(path), base, `basename(${path})`);
    assert.equal(dirname(path), dir, `dirname(${path})`);
    assert.equal(pathSep(path), sep, `pathSep(${path})`);
    assert.equal(extname(path), ext, `extname(${path})`);
  }
  assert.equal(pathSep(undefined), '/');
  assert.equal(basename(null), '');
});

test('esc keeps every plain text inert', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    ["Tom & Jerry's <b>", 'Tom &amp; Jerry&#39;s &lt;b&gt;'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [value, text] of cases) assert.equal(esc(value), text, `esc(${value})`);
});

test('without a bridge the native functions answer their browser forms without calls', async () => {
  assert.equal(isDesktop, false);
  assert.deepEqual(await takeOpenFiles(), []);
  assert.deepEqual(await assocApi.status(), { supported: false, platform: 'browser', exts: [] });
  assert.equal(setWindowEmpty(true), undefined);
  await assert.rejects(assocApi.register(['docx']));
});

test('errorText shows a failure whatever form it has', () => {
  const cases = [
    ['無法讀取檔案：沒有此檔案', '無法讀取檔案：沒有此檔案'],  // the host rejects with a plain text
    [new Error('壞掉了'), '壞掉了'],
    [{ message: '物件訊息' }, '物件訊息'],
    [new Error(''), '發生未知的錯誤'],
    ['', '發生未知的錯誤'],
    [undefined, '發生未知的錯誤'],
    [null, '發生未知的錯誤'],
    [{}, '發生未知的錯誤'],
    [42, '42'],
  ];
  for (const [e, text] of cases) assert.equal(errorText(e), text, `errorText(${String(e)})`);
});
