// The PowerPoint viewer. The shell loads this module, with pptx-preview and
// its chart engine, on the first presentation. ./pptx/ holds its parts: the
// viewer object (factory), reading and checking the package, the slide
// view, charts, the slide texts (outline) and the markup's sanitizing.
export { createPptxViewer } from './pptx/factory.js';
