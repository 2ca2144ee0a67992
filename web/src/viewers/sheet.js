// The spreadsheet workbench. The shell loads this module on the first
// workbook. ./sheet/ holds its parts, one concern a file: the cell model
// (cells, colours, formats, input, styles), recalculation, loading and
// saving, the grid view, editing, clipboard, undo, structure changes, sheet
// tabs, the formatting toolbar, and the one adapter to ExcelJS's private
// fields (exceljs_internals).
//
// Its libraries take the page's main thread for most of a second to
// start, so this module starts them one at a time, each in a task of its
// own after a frame, from the moment the shell asks for it (while the file
// is still being read); the viewer's own modules come last and find them
// started. The module is there once all of them are.
import { yieldToPage } from './sheet/off_thread.js';
import { startLoaderEarly } from './sheet/loader_start.js';

// the file is on its way: the loader's worker starts on its own thread now
startLoaderEarly();

// a hidden page draws no frames: it only lets other tasks run
const pause = () => (document.visibilityState === 'hidden' ? new Promise((done) => setTimeout(done, 0)) : yieldToPage());

const libraries = [
  () => import('exceljs'),
  () => import('@e965/xlsx'),
  () => import('jszip'),
  () => import('fast-formula-parser'),
  () => import('@formulajs/formulajs'),
];
for (const start of libraries) {
  await pause();
  await start();
}
await pause();
const factory = await import('./sheet/factory.js');

/** The sheet kind's entry for the shell (see factory.js). */
export const createSheetViewer = factory.createSheetViewer;
