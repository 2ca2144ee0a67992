// The PDF workbench. The shell loads this module on the first PDF document.
// ./pdf/ holds its parts, one concern a file: the viewer object (factory),
// the view and its page boxes, the render queue and pdf.js rendering, the
// password prompt and unlocked copies, marks with their model and undo, the
// signature studio and stamps, page operations, the writer and the exports.
export { createPdfViewer, createBlankPdfBytes } from './pdf/factory.js';
export { PdfView } from './pdf/view.js';
export { RENDER_SCALE, SIG_STORAGE_KEY, PASSWORD_CANCELLED_MESSAGE } from './pdf/constants.js';
export { renderTextToPng } from './pdf/text_png.js';
export { renderStampToPng, processUploadedImage, stampDate } from './pdf/signature.js';
