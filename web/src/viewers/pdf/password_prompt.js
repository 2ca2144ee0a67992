// The dialog that asks for a document's opening password.
import { esc, setLoading } from '../../shell/kit.js';

/**
 * Asks for the password of `name` through the tab's modal.
 * @param {{modal: (options: object) => Promise<any>}} ctx
 * @param {string} name  the file name shown in the question
 * @param {string} [error]  shown under the field when not empty
 * @returns {Promise<string|null>} the entered text (possibly empty), or null when cancelled
 */
export function promptPassword(ctx, name, error = '') {
  setLoading(false);
  const errorLine = error
    ? `<div class="pdf-pw-err">❌ ${esc(error)}</div>`
    : '';
  const body = `
    <p>「<b>${esc(name)}</b>」已設定開啟密碼，請輸入密碼以檢視或解除密碼保護：</p>
    <div class="pdf-pw-row">
      <input type="password" class="pdf-pw-in" placeholder="請輸入 PDF 密碼…" autocomplete="off">
      <button type="button" class="btn small pdf-pw-eye" title="顯示 / 隱藏密碼">👁</button>
    </div>
    ${errorLine}`;
  return ctx.modal({
    title: '🔐 此 PDF 受密碼保護',
    body,
    buttons: [
      { label: '取消', value: null },
      { label: '解鎖並開啟', primary: true, value: (bodyEl) => bodyEl.querySelector('.pdf-pw-in').value },
    ],
    dismissValue: null,
    onMount(bodyEl, close) {
      const field = bodyEl.querySelector('.pdf-pw-in');
      bodyEl.querySelector('.pdf-pw-eye').addEventListener('click', () => {
        field.type = field.type === 'password' ? 'text' : 'password';
      });
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          close(field.value);
        }
      });
      setTimeout(() => field.focus(), 20);
    },
  });
}
