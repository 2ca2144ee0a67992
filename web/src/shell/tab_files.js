// The file work that the shell does for a viewer: writing a copy under a
// name the user chooses (choosing a file to read is native.js's
// pickOneFile). Viewers reach both through their tab context, never the
// platform's dialogs themselves.
import { setLoading } from './kit.js';
import { extname, writeFile, saveFileDialog } from './native.js';

/**
 * The cancelled password prompt of a viewer: opening failed because the user
 * chose not to give the password, so there is nothing to report.
 */
export class PasswordCancelledError extends Error {
  constructor(message = '已取消輸入 PDF 密碼') {
    super(message);
    this.name = 'PasswordCancelledError';
  }
}

/**
 * The path and format a save dialog's answer stands for: a name whose
 * extension is not offered gets the first offered one appended.
 * @param {string} answer
 * @param {{ext: string}[]} offered
 * @returns {{path: string, ext: string}}
 */
export function offeredTarget(answer, offered) {
  const ext = extname(answer);
  if (offered.some((f) => f.ext === ext)) return { path: answer, ext };
  return { path: `${answer}.${offered[0].ext}`, ext: offered[0].ext };
}

/**
 * Asks where to write a copy and writes it there; the tab's own file, name
 * and state are not touched.
 * @param {object} options
 * @param {string} options.name  the suggested file name
 * @param {{ext: string, label: string}[]} options.formats  offered, the first used for a name without one of them
 * @param {(ext: string) => Promise<Uint8Array|ArrayBuffer>} options.bytes  the file's bytes, asked once a path is chosen
 * @param {string|null} [options.currentPath]  where the dialog starts
 * @param {string} [options.busyText]  the loading layer's text while the bytes are made and written; none without it
 * @returns {Promise<string|null>} the written path, null when the user cancelled
 */
export async function saveCopy({ name, formats, bytes, currentPath = null, busyText = '' }) {
  const answer = await saveFileDialog(name, formats, currentPath);
  if (!answer) return null;
  const target = offeredTarget(answer, formats);
  if (busyText) setLoading(true, busyText);
  try {
    await writeFile(target.path, await bytes(target.ext));
  } finally {
    if (busyText) setLoading(false);
  }
  return target.path;
}
