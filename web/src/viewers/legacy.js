// The Office 97-2003 readers: Word (.doc, .dot) and PowerPoint (.ppt, .pps)
// files, read from their compound-file containers. ./legacy/ holds the
// parts, one concern a file: the compound-file reader, the text decoders,
// the Word text and table reader and its HTML, the PowerPoint records, and
// the two viewers.
export { createDocViewer } from './legacy/doc_viewer.js';
export { createPptViewer } from './legacy/ppt_viewer.js';
export { readU16LE, readU32LE, openCompoundFile, streamBytes } from './legacy/compound_file.js';
export { docText, readDocument } from './legacy/doc_text.js';
export { docTextToHtml } from './legacy/doc_html.js';
export { pptSlides, slidesPlainText } from './legacy/ppt_records.js';
