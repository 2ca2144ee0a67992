// createSheetViewer: the sheet kind's entry for the shell.
import { loadWorkbookOffThread } from './load_offthread.js';
import { yieldToPage } from './off_thread.js';
import { SheetView, firstScreen } from './view.js';

/**
 * The viewer is handed over once the whole workbook is in. A large
 * workbook's first grid is built, and shown through `reveal` (under the
 * shell's loading layer), as soon as the rows of its first screen are in:
 * nothing can be edited before the hand-over.
 * @param {object} options  the shell's ViewerOptions: host, subbar, data, ext, name, ctx, startEditing, reveal
 * @returns {Promise<object>} the DocumentViewer
 */
export async function createSheetViewer({ host, subbar, data, ext, name, ctx, startEditing, reveal }) {
  let early = null;
  const show = async (wb, lossy) => {
    await yieldToPage();
    early = new SheetView({ host, subbar, ctx, ext, name, wb, lossy, loading: true });
    if (reveal) reveal();
  };
  let loaded;
  try {
    loaded = await loadWorkbookOffThread(data, ext, { screen: firstScreen, show });
  } catch (e) {
    if (early) early.destroy();
    throw e;
  }
  const { wb, lossy, unresolved } = loaded;
  // a loader that started over has another workbook than the grid shows
  if (early && early.wb !== wb) {
    early.destroy();
    early = null;
  }
  // the grid is built in a task of its own, after a frame
  if (data) await yieldToPage();
  let view = early;
  if (view) await view.loaded(unresolved, yieldToPage);
  else view = new SheetView({ host, subbar, ctx, ext, name, wb, lossy, unresolved });
  // the rows in view are laid out in a frame of their own, the margin
  // after it; the viewer is handed over with both, after another frame
  // (the tab's own layout is the shell's)
  await yieldToPage();
  view.fillMargin();
  if (data) await yieldToPage();
  view.findFormulasLater();
  if (startEditing || !data) await view.setEditing(true);
  return view.api();
}
