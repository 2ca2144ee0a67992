// The PDF workbench. The shell loads this module on the first PDF document;
// its parts live in ./pdf/, one concern a file.
export { createPdfViewer, createBlankPdfBytes } from './pdf/factory.js';
export { PdfView } from './pdf/view.js';
export { RENDER_SCALE, SIG_STORAGE_KEY, PASSWORD_CANCELLED_MESSAGE } from './pdf/constants.js';
export { renderTextToPng } from './pdf/text_png.js';
export { renderStampToPng, processUploadedImage, stampDate } from './pdf/signature.js';
