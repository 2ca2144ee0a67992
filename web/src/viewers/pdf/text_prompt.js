// The dialog that asks for a text mark's text, size and colour.
import { esc } from '../../shell/kit.js';
import { MIN_TEXT_PT, MAX_TEXT_PT, clampTextSize } from './text_png.js';

/**
 * @param {{modal: (options: object) => Promise<any>}} ctx
 * @param {string} [text]  the mark's text when editing one
 * @param {number} [size]
 * @param {string} [color]
 * @returns {Promise<{text: string, fontSize: number, color: string}|null>}
 */
export function promptText(ctx, text = '', size = 14, color = '#111827') {
  const editing = !!text;
  const body = `
    <textarea class="pt-val" rows="3" placeholder="輸入要填寫到 PDF 上的文字…">${esc(text)}</textarea>
    <div class="form-row">
      <label>字級 (pt)</label>
      <input type="number" class="pt-sz" min="${MIN_TEXT_PT}" max="${MAX_TEXT_PT}" value="${esc(String(size))}">
      <label>顏色</label>
      <input type="color" class="pt-col" value="${esc(color)}">
    </div>`;
  // The size is limited where it is entered, and the field shows what is used.
  const sizeOf = (bodyEl) => {
    const field = bodyEl.querySelector('.pt-sz');
    const fontSize = clampTextSize(field.value);
    field.value = String(fontSize);
    return fontSize;
  };
  return ctx.modal({
    title: editing ? '修改 PDF 文字標記' : '新增 PDF 文字 / 填表內容',
    body,
    buttons: [
      { label: '取消', value: null },
      {
        label: editing ? '更新' : '放置文字',
        primary: true,
        value: (bodyEl) => ({
          text: bodyEl.querySelector('.pt-val').value,
          fontSize: sizeOf(bodyEl),
          color: bodyEl.querySelector('.pt-col').value || '#111827',
        }),
      },
    ],
    dismissValue: null,
    onMount(bodyEl) {
      bodyEl.querySelector('.pt-sz').addEventListener('change', () => sizeOf(bodyEl));
      // After the dialog has focused its button.
      setTimeout(() => bodyEl.querySelector('.pt-val').focus(), 0);
    },
  });
}
