// createSheetViewer: the sheet kind's entry for the shell.
import { loadWorkbookOffThread } from './load_offthread.js';
import { yieldToPage } from './off_thread.js';
import { SheetView } from './view.js';

/**
 * @param {object} options  the shell's ViewerOptions: host, subbar, data, ext, name, ctx, startEditing
 * @returns {Promise<object>} the DocumentViewer
 */
export async function createSheetViewer({ host, subbar, data, ext, name, ctx, startEditing }) {
  const { wb, lossy, unresolved } = await loadWorkbookOffThread(data, ext);
  // the grid is built in a task of its own, after a frame
  if (data) await yieldToPage();
  const view = new SheetView({ host, subbar, ctx, ext, name, wb, lossy, unresolved });
  // the rows in view are laid out in a frame of their own, the margin
  // after it; the viewer is handed over with both
  await yieldToPage();
  view.fillMargin();
  view.findFormulasLater();
  if (startEditing || !data) await view.setEditing(true);
  return view.api();
}
