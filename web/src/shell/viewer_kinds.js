// The kinds of document, their extensions and the viewer module of each:
// data only, so that the build (vite.config.js) reads the same table as the
// page.
/** Kinds in lookup order; the extension lists are disjoint. */
export const docKinds = {
  pdf: ['pdf'],
  docx: ['docx', 'docm', 'dotx', 'dotm'],
  doc: ['doc', 'dot'],
  sheet: ['xlsx', 'xlsm', 'xltx', 'xls', 'xlsb', 'csv', 'tsv', 'ods'],
  pptx: ['pptx', 'ppsx', 'potx', 'pptm'],
  ppt: ['ppt', 'pps'],
};

/** kind → [module under web/src/viewers/, its factory's name] */
export const viewerFactories = {
  pdf: ['pdf', 'createPdfViewer'],
  docx: ['docx', 'createDocxViewer'],
  doc: ['legacy', 'createDocViewer'],
  sheet: ['sheet', 'createSheetViewer'],
  pptx: ['pptx', 'createPptxViewer'],
  ppt: ['legacy', 'createPptViewer'],
};
