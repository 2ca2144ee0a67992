// The PowerPoint viewer. The shell loads this module, with pptx-preview and
// its chart engine, on the first presentation; its parts live in ./pptx/.
export { createPptxViewer } from './pptx/factory.js';
