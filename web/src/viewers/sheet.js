// The spreadsheet workbench. The shell loads this module on the first
// workbook. ./sheet/ holds its parts, one concern a file: the cell model
// (cells, colours, formats, input, styles), recalculation, loading and
// saving, the grid view, editing, clipboard, undo, structure changes, sheet
// tabs, the formatting toolbar, and the one adapter to ExcelJS's private
// fields (exceljs_internals).
export { THEME_COLORS, INDEXED_COLORS, applyTint, resolveColor } from './sheet/colors.js';
export { columnLetters, cellAddress, dateToSerial, isFormulaValue, richTextToString, cellKind, setCellStyle } from './sheet/cells.js';
export { formatCellValue, cellDisplayText, cellEditText } from './sheet/format.js';
export { parseCellInput, formulaParses } from './sheet/input.js';
export { parseTsv } from './sheet/clipboard.js';
export { styleToCss, styleCssCache } from './sheet/style_css.js';
export { decodeTextBytes } from './sheet/text_decode.js';
export { loadWorkbook, expandSharedFormulas } from './sheet/load.js';
export { SAVE_FORMATS, saveFormatsFor, inPlaceWarning, csvBytes, workbookBytes } from './sheet/save.js';
export { createSheetViewer } from './sheet/factory.js';
export { SheetView, ROW_BATCH, MAX_COLS } from './sheet/view.js';
