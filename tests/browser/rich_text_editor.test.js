// The rich-text editor in headless Chromium, used with the mouse and the
// keyboard as a user would: toolbar, dialogs, sizes, links, tables, images.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';

let env;
before(async () => {
  env = await open(TEST_DIST);
});
after(() => env?.close());

async function editorPage(html) {
  const query = html === undefined ? '' : `?html=${encodeURIComponent(html)}`;
  const page = await env.page(`/tests/pages/rich_text.html${query}`);
  await page.waitForFunction(() => window.ready === true);
  return page;
}

const html = (page) => page.evaluate(() => window.ed.getHTML());
const toolbar = (page, selector) => page.locator(`.rt-toolbar ${selector}`);

/** Selects a word with the mouse: a double click on it. */
async function pick(page, word) {
  assert.ok(await page.evaluate((w) => window.selectWord(w), word), word);
}

/** Puts the caret at the end of the paragraph holding `text`, by clicking there. */
async function caretAfter(page, text) {
  const box = await page.locator('.rt-page p', { hasText: text }).first().boundingBox();
  await page.mouse.click(box.x + box.width - 2, box.y + box.height / 2);
  await page.keyboard.press('End');
}

test('an empty start shows one empty paragraph; the toolbar has its controls in order', async () => {
  const page = await editorPage('  \n ');
  assert.equal(await html(page), '<p><br></p>');
  const controls = await page.evaluate(() =>
    [...document.querySelector('.rt-toolbar').children].map((n) => n.dataset.cmd || n.dataset.act || n.dataset.sel || n.className));
  assert.deepEqual(controls, [
    'undo', 'redo', 'sep', 'block', 'font', 'size', 'sep', 'bold', 'italic', 'underline', 'strikeThrough', 'superscript',
    'subscript', 'color', 'color', 'removeFormat', 'sep', 'justifyLeft', 'justifyCenter', 'justifyRight', 'justifyFull', 'sep',
    'insertUnorderedList', 'insertOrderedList', 'outdent', 'indent', 'sep', 'table', 'image', 'link', 'insertHorizontalRule',
    'pagebreak',
  ]);
  const sizes = await page.$$eval('.rt-toolbar select[data-sel="size"] option', (o) => o.map((x) => x.textContent));
  assert.deepEqual(sizes, ['字級', '8', '9', '10', '10.5', '11', '12', '14', '16', '18', '20', '24', '28', '36', '48', '72']);
  const fonts = await page.$$eval('.rt-toolbar select[data-sel="font"] option', (o) => o.map((x) => [x.value, x.textContent]));
  assert.deepEqual(fonts[2], ['"Microsoft JhengHei", 微軟正黑體, sans-serif', '微軟正黑體']);
  assert.equal(await page.evaluate(() => document.activeElement === window.ed.page), true, 'the page has the focus');
  const pageBox = await page.locator('.rt-page').boundingBox();
  assert.equal(Math.round(pageBox.width), 794);
  assert.ok(pageBox.height >= 1123);
  assert.deepEqual(page.errors, []);
});

test('the table dialog inserts rows of bordered cells where the caret was', async () => {
  const page = await editorPage();
  await caretAfter(page, 'second line');
  await toolbar(page, '[data-act="table"]').click();
  const dialog = page.locator('.modal');
  assert.equal(await dialog.locator('.modal-title').textContent(), '插入表格');
  await dialog.locator('#t-rows').fill('2');
  await dialog.locator('#t-cols').fill('4');
  await dialog.getByRole('button', { name: '插入' }).click();

  const shape = await page.evaluate(() => {
    const table = window.ed.page.querySelector('table');
    // The platform's insertion drops inline declarations that the page's
    // own rules already give, so the look is checked, not the markup.
    const cell = getComputedStyle(table.rows[0].cells[0]);
    return {
      rows: [...table.rows].map((r) => r.cells.length),
      border: [cell.borderTopStyle, cell.borderTopWidth, cell.borderTopColor],
      padding: [cell.paddingTop, cell.paddingLeft],
      collapse: getComputedStyle(table).borderCollapse,
      fullWidth: Math.abs(table.getBoundingClientRect().width - window.ed.page.clientWidth + 180) < 2,
      before: table.previousElementSibling?.textContent,
      after: table.nextElementSibling?.outerHTML,
    };
  });
  assert.deepEqual(shape.rows, [4, 4]);
  assert.deepEqual(shape.border, ['solid', '1px', 'rgb(0, 0, 0)']);
  assert.deepEqual(shape.padding, ['4px', '6px']);
  assert.equal(shape.collapse, 'collapse');
  assert.equal(shape.fullWidth, true, 'the table takes the width of the text column');
  assert.match(shape.before, /second line/);
  assert.equal(shape.after, '<p><br></p>');

  // Cancel, and a zero count, insert nothing.
  await toolbar(page, '[data-act="table"]').click();
  await page.locator('.modal').getByRole('button', { name: '取消' }).click();
  await toolbar(page, '[data-act="table"]').click();
  await page.locator('.modal #t-rows').fill('0');
  await page.locator('.modal').getByRole('button', { name: '插入' }).click();
  assert.equal(await page.evaluate(() => window.ed.page.querySelectorAll('table').length), 1);
});

test('size 10.5 becomes a span in points around the selection, and the select reads 字級 again', async () => {
  const page = await editorPage();
  await pick(page, 'brave');
  await toolbar(page, 'select[data-sel="size"]').selectOption('10.5');
  const out = await page.evaluate(() => {
    const span = [...window.ed.page.querySelectorAll('span')].find((s) => s.style.fontSize === '10.5pt');
    return {
      text: span?.textContent,
      fonts: window.ed.page.querySelectorAll('font').length,
      select: document.querySelector('.rt-toolbar select[data-sel="size"]').selectedOptions[0].textContent,
      selected: getSelection().toString(),
    };
  });
  assert.deepEqual(out, { text: 'brave', fonts: 0, select: '字級', selected: 'brave' });
  // The size follows the selection: a second size replaces the first.
  await toolbar(page, 'select[data-sel="size"]').selectOption('24');
  assert.match(await html(page), /<span style="font-size: 24pt;">brave<\/span>/);
});

test('the link dialog links the selection it was opened on; other schemes are refused', async () => {
  const page = await editorPage();
  await pick(page, 'new');
  await toolbar(page, '[data-act="link"]').click();
  const dialog = page.locator('.modal');
  assert.equal(await dialog.locator('.modal-title').textContent(), '插入連結');
  await page.waitForFunction(() => document.activeElement?.id === 'l-url');
  assert.equal(await dialog.locator('#l-url').getAttribute('placeholder'), 'https://');
  await page.keyboard.type('  https://example.com/a?b=1  ');
  await dialog.getByRole('button', { name: '插入' }).click();
  const link = await page.evaluate(() => {
    const a = window.ed.page.querySelector('a');
    return { href: a?.getAttribute('href'), text: a?.textContent, focus: document.activeElement === window.ed.page };
  });
  assert.deepEqual(link, { href: 'https://example.com/a?b=1', text: 'new', focus: true });

  for (const address of ['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd']) {
    await pick(page, 'second');
    await toolbar(page, '[data-act="link"]').click();
    await page.locator('.modal #l-url').fill(address);
    await page.locator('.modal').getByRole('button', { name: '插入' }).click();
    assert.equal(await page.evaluate(() => window.ed.page.querySelectorAll('a').length), 1, address);
  }
  assert.match(await page.locator('.toast.error').first().textContent(), /http/);
});

test('Tab indents where the caret is, Shift+Tab outdents, the focus stays', async () => {
  const page = await editorPage();
  // The toolbar was last used on the first paragraph.
  await pick(page, 'Hello');
  await toolbar(page, '[data-cmd="bold"]').click();
  await caretAfter(page, 'second line');
  await page.keyboard.press('Tab');
  const margins = () => page.evaluate(() => [...window.ed.page.children].map((p) => parseFloat(getComputedStyle(p).marginLeft) || 0));
  const [first, second] = await margins();
  assert.equal(first, 0, 'the first paragraph stays');
  assert.ok(second > 0, 'the paragraph with the caret is indented');
  assert.equal(await page.evaluate(() => document.activeElement === window.ed.page), true);
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await margins(), [0, 0]);
});

test('commands report one change each; buttons and the paragraph style follow the selection', async () => {
  const page = await editorPage('<h2>Heading</h2><p>plain <b>bold</b></p>');
  await page.evaluate(() => {
    const p = window.ed.page.querySelector('p').firstChild;
    getSelection().collapse(p, 2);
    window.changes = 0;
  });
  await toolbar(page, '[data-cmd="bold"]').click();
  assert.equal(await page.evaluate(() => window.changes), 1, 'bold on a collapsed selection still reports a change');

  await pick(page, 'bold');
  await page.waitForFunction(() => document.querySelector('.rt-toolbar [data-cmd="bold"]').classList.contains('on'));
  await pick(page, 'Heading');
  await page.waitForFunction(() => document.querySelector('.rt-toolbar select[data-sel="block"]').value === 'h2');

  // Paragraph style and font from the selects.
  await toolbar(page, 'select[data-sel="block"]').selectOption('blockquote');
  assert.match(await html(page), /<blockquote>Heading<\/blockquote>/);
  await pick(page, 'plain');
  await toolbar(page, 'select[data-sel="font"]').selectOption({ label: 'Courier New' });
  assert.match(await html(page), /font-family: &quot;Courier New&quot;, monospace;">plain/);
  const before = await html(page);
  await toolbar(page, 'select[data-sel="font"]').selectOption({ label: '預設字型' });
  assert.equal(await html(page), before, 'the default font choice does nothing');
});

test('page break, horizontal rule and an image from a file', async () => {
  const page = await editorPage();
  await caretAfter(page, 'Hello');
  await toolbar(page, '[data-act="pagebreak"]').click();
  const br = await page.evaluate(() => {
    const p = window.ed.page.querySelector('p.page-break');
    return { style: p?.getAttribute('style'), next: p?.nextElementSibling?.outerHTML };
  });
  assert.match(br.style, /page-break-after:\s*always/);
  assert.equal(br.next, '<p><br></p>');

  await toolbar(page, '[data-cmd="insertHorizontalRule"]').click();
  assert.equal(await page.evaluate(() => window.ed.page.querySelectorAll('hr').length), 1);

  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  const chooser = page.waitForEvent('filechooser');
  await toolbar(page, '[data-act="image"]').click();
  const fc = await chooser;
  assert.equal(await fc.element().getAttribute('accept'), 'image/*');
  await fc.setFiles({ name: 'dot.png', mimeType: 'image/png', buffer: png });
  await page.waitForFunction(() => window.ed.page.querySelector('img'));
  const img = await page.evaluate(() => {
    const i = window.ed.page.querySelector('img');
    return { src: i.getAttribute('src').slice(0, 22), maxWidth: getComputedStyle(i).maxWidth };
  });
  assert.deepEqual(img, { src: 'data:image/png;base64,', maxWidth: '100%' });
});

test('colours: text colour as inline CSS; highlight falls back to background colour', async () => {
  const page = await editorPage();
  await pick(page, 'brave');
  await page.locator('.rt-toolbar input[data-color="foreColor"]').evaluate((input) => {
    window.ed.saveRange();
    input.value = '#00aa00';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.match(await html(page), /color: rgb\(0, 170, 0\);">brave/);

  await page.evaluate(() => {
    const real = document.execCommand.bind(document);
    document.execCommand = (cmd, ui, value) => (cmd === 'hiliteColor' ? false : real(cmd, ui, value));
  });
  await pick(page, 'world');
  await page.locator('.rt-toolbar input[data-color="hiliteColor"]').evaluate((input) => {
    window.ed.saveRange();
    input.value = '#ffff00';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.match(await html(page), /background-color: rgb\(255, 255, 0\);">world/);
});

test('destroy removes the editor and stops following the selection', async () => {
  const page = await editorPage();
  const calls = await page.evaluate(async () => {
    let n = 0;
    window.ed.updateState = () => { n += 1; };
    const settle = () => new Promise((r) => setTimeout(r, 50));
    window.selectWord('brave');
    await settle();
    const before = n;
    window.ed.destroy();
    document.getElementById('outside').select();
    window.getSelection().selectAllChildren(document.body);
    await settle();
    return { before, after: n - before, left: document.querySelectorAll('.rt-toolbar, .rt-scroll, .rt-page').length };
  });
  assert.ok(calls.before >= 1);
  assert.deepEqual({ after: calls.after, left: calls.left }, { after: 0, left: 0 });
});
