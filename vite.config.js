import { defineConfig } from 'vite';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve, sep } from 'node:path';
import { docKinds, viewerFactories } from './web/src/shell/viewer_kinds.js';

// html-to-docx is written for Node. In the page, the Node built-ins that it
// and the packages only it pulls in import resolve to the small stand-ins of
// web/src/convert/node_shims.js, and its own free `global` and `Buffer` are
// bound to them. Packages that the page also uses directly (JSZip) and every
// other module keep their browser behaviour; the libraries' files stay as
// published.
const NODE_BUILTINS = ['crypto', 'events', 'fs', 'http', 'https', 'path', 'punycode', 'stream', 'url', 'util', 'zlib'];
const SHIM_PREFIX = '\0orvantile-node:';

/** The package folders of `name` and of what it depends on, less the page's own dependencies. */
function packageTree(here, name) {
  const own = Object.keys(JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).dependencies || {});
  const dirs = new Set();
  const visit = (pkg, from) => {
    if (pkg !== name && own.includes(pkg)) return;
    for (let base = from; ; base = dirname(base)) {
      const dir = join(base, 'node_modules', pkg);
      if (existsSync(join(dir, 'package.json'))) {
        if (dirs.has(dir)) return;
        dirs.add(dir);
        const deps = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).dependencies || {};
        for (const dep of Object.keys(deps)) visit(dep, dir);
        return;
      }
      if (base === dirname(base) || base === here) return;
    }
  };
  visit(name, here);
  return [...dirs].map((d) => d + sep);
}

function htmlToDocxInPage(here) {
  const shims = JSON.stringify(resolve(here, 'web/src/convert/node_shims.js'));
  const tree = packageTree(here, 'html-to-docx');
  const [own] = tree;
  return {
    name: 'orvantile-html-to-docx-in-page',
    enforce: 'pre',
    resolveId(source, importer) {
      if (importer && NODE_BUILTINS.includes(source) && tree.some((d) => importer.startsWith(d))) return SHIM_PREFIX + source;
      return null;
    },
    load(id) {
      if (!id.startsWith(SHIM_PREFIX)) return null;
      // CommonJS, so that both `require('events').EventEmitter` and
      // `import events from 'events'` see the stand-in object itself.
      return `module.exports = require(${shims}).builtins[${JSON.stringify(id.slice(SHIM_PREFIX.length))}];\n`;
    },
    transform(code, id) {
      if (!id.startsWith(own) || !/\.m?js$/.test(id)) return null;
      return { code: `import { Buffer, global } from ${shims};\n${code}`, map: null };
    },
  };
}

// pdf.js ships as webpack bundles whose whole body sits in a factory arrow
// passed to a UMD wrapper. V8 compiles an unparenthesized function argument
// lazily, so the first PDF compiled all of pdf.js again on the page's main
// thread once the module had loaded (a quarter of a second in Chromium).
// Parenthesized, the factory is compiled with the module, off the main
// thread. The code itself is unchanged.
const PDFJS_BUNDLES = ['pdfjs-dist/build/pdf.js', 'pdfjs-dist/build/pdf.worker.js'];
const UMD_FACTORY = '})(globalThis, () => {\n';
const UMD_END = /\n\}\);\n(\/\/# sourceMappingURL=[^\n]*\n?)?$/;

function pdfjsEagerFactory() {
  return {
    name: 'orvantile-pdfjs-eager-factory',
    transform(code, id) {
      if (!PDFJS_BUNDLES.some((b) => id.split(sep).join('/').endsWith(b))) return null;
      const at = code.indexOf(UMD_FACTORY);
      if (at < 0 || code.indexOf(UMD_FACTORY, at + 1) >= 0 || !UMD_END.test(code)) {
        this.warn(`${id}: not the UMD wrapper of pdf.js 3.11; left as it is`);
        return null;
      }
      const opened = code.slice(0, at) + '})(globalThis, (() => {\n' + code.slice(at + UMD_FACTORY.length);
      return { code: opened.replace(UMD_END, (m, map) => `\n}));\n${map || ''}`), map: null };
    },
  };
}

// pdf.js finds page n of a flat page tree (qpdf and most writers put every
// page in one /Kids array) by stepping over the n - 1 pages before it, each
// a lookup keyed by a string built anew, so reading every page's size cost
// time in the square of the page count (20,000 pages: nearly two minutes).
// Each page reached on such a walk is remembered by its index; a later
// request for that index takes the remembered page at once. Pages no walk
// has reached, and documents whose caches were cleared, go the usual way.
const PAGE_DICT_START = 'async getPageDict(pageIndex) {\n    const nodesToVisit = [this.toplevelPagesDict];\n';
const PAGE_DICT_KNOWN = `async getPageDict(pageIndex) {
    const knownRef = this.pageRefsByIndex?.[pageIndex];
    if (knownRef) {
      const knownPage = await this.xref.fetchAsync(knownRef);
      if (knownPage instanceof _primitives.Dict) return [knownPage, knownRef];
    }
    const nodesToVisit = [this.toplevelPagesDict];
`;
const PAGE_REACHED = '              pageIndexCache.put(currentNode, currentPageIndex);\n            }\n';
const CACHES_CLEARED = '    this.pageIndexCache.clear();\n';

function pdfjsPageIndex() {
  return {
    name: 'orvantile-pdfjs-page-index',
    transform(code, id) {
      if (!id.split(sep).join('/').endsWith('pdfjs-dist/build/pdf.worker.js')) return null;
      const once = (text) => code.indexOf(text) >= 0 && code.indexOf(text) === code.lastIndexOf(text);
      if (![PAGE_DICT_START, PAGE_REACHED, CACHES_CLEARED].every(once)) {
        this.warn(`${id}: pdf.js's page lookup is not the one of 3.11; left as it is`);
        return null;
      }
      const patched = code
        .replace(PAGE_DICT_START, PAGE_DICT_KNOWN)
        .replace(PAGE_REACHED, `${PAGE_REACHED}            (this.pageRefsByIndex ||= [])[currentPageIndex] = currentNode;\n`)
        .replace(CACHES_CLEARED, `${CACHES_CLEARED}    this.pageRefsByIndex = null;\n`);
      return { code: patched, map: null };
    },
  };
}

// SheetJS decodes the UTF-8 parts of a package (an OpenDocument file's
// content.xml) by adding one character at a time to a string outside Node.
// On a 100,000-row sheet that string of single-character pieces took
// gigabytes and most of a minute of garbage collection. The page's own
// decoder gives the same text for valid UTF-8; anything else still goes
// through the library's loop.
const SHEETJS_UTF8_PICK = '|| utf8reada;';
const SHEETJS_UTF8_NATIVE = `
function utf8readNative(orig) {
	if (typeof TextDecoder === 'undefined') return utf8reada(orig);
	var bytes = new Uint8Array(orig.length);
	for (var i = 0; i < orig.length; ++i) {
		var c = orig.charCodeAt(i);
		if (c > 255) return utf8reada(orig);
		bytes[i] = c;
	}
	try { return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes); }
	catch (e) { return utf8reada(orig); }
}
`;

export function sheetjsNativeUtf8(code) {
  const at = code.indexOf(SHEETJS_UTF8_PICK);
  if (at < 0 || at !== code.lastIndexOf(SHEETJS_UTF8_PICK)) return null;
  const line = code.lastIndexOf('\nvar utf8read = ', at);
  if (line < 0) return null;
  return code.slice(0, line) + SHEETJS_UTF8_NATIVE + code.slice(line, at) + '|| utf8readNative;' + code.slice(at + SHEETJS_UTF8_PICK.length);
}

function sheetjsUtf8() {
  return {
    name: 'orvantile-sheetjs-utf8',
    transform(code, id) {
      if (!id.split(sep).join('/').endsWith('@e965/xlsx/xlsx.mjs')) return null;
      const patched = sheetjsNativeUtf8(code);
      if (!patched) {
        this.warn(`${id}: SheetJS's UTF-8 reader is not the one of 0.20.3; left as it is`);
        return null;
      }
      return { code: patched, map: null };
    },
  };
}

// ExcelJS ships as one browserify bundle whose last call runs every module
// it holds, most of a second of the page's main thread in one task. The
// bundle is left to answer its own module loader instead, with the table
// and the entry's number; web/src/viewers/sheet/exceljs_start.js, which
// every import of 'exceljs' gets, runs the modules with it a few at a time
// and answers the entry's exports. The modules are unchanged. Workers
// keep the bundle as published: a worker's module that awaits at its top
// would miss the messages sent to it meanwhile.
const EXCELJS_BUNDLE = 'exceljs/dist/exceljs.min.js';
const EXCELJS_LOADER_END = 'for(var s="function"==typeof require&&require,o=0;o<n.length;o++)i(n[o]);return i}';
const EXCELJS_RUN = /\},\{\},\[(\d+)\]\)\(\1\)\}\)\);/;

function exceljsStepwise(here) {
  const start = resolve(here, 'web/src/viewers/sheet/exceljs_start.js');
  return {
    name: 'orvantile-exceljs-stepwise',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (source !== 'exceljs' || importer === start) return null;
      return start;
    },
    transform(code, id) {
      if (!id.split(sep).join('/').endsWith(EXCELJS_BUNDLE)) return null;
      const once = code.indexOf(EXCELJS_LOADER_END) >= 0 && code.indexOf(EXCELJS_LOADER_END) === code.lastIndexOf(EXCELJS_LOADER_END);
      const run = code.match(EXCELJS_RUN);
      if (!once || !run || code.match(new RegExp(EXCELJS_RUN.source, 'g')).length !== 1) {
        this.error(`${id}: not the browserify bundle of ExcelJS 4.4`);
      }
      const opened = code
        .replace(EXCELJS_LOADER_END, `${EXCELJS_LOADER_END.slice(0, -"return i}".length)}return i.modules=t,i.cache=r,i}`)
        .replace(EXCELJS_RUN, `},{},[])}));module.exports.entry=${run[1]};`);
      return { code: opened, map: null };
    },
  };
}

// The host names a window's launch documents in its address and, serving
// index.html for it, adds a modulepreload link for each chunk that their
// viewers need beyond the page's own, so that a viewer's megabytes come in
// beside the page's modules instead of after main.js has run and asked for
// them. launch_preloads.json gives those chunks by extension, and after
// them the symbol font faces (styles/symbols.css) of which the viewer's code
// holds a character: a face first asked for when the viewer draws its
// toolbar arrives after that drawing and has the window laid out and
// painted once more.
export const LAUNCH_PRELOADS = 'launch_preloads.json';

/** Each symbol face's file name (fonts/…) and the code points of its unicode-range. */
function symbolFaces(here) {
  const css = readFileSync(resolve(here, 'web/src/styles/symbols.css'), 'utf8');
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, face]) => ({
    file: /url\("\.\/fonts\/([^"]+)"\)/.exec(face)[1],
    points: /unicode-range:([^;]+);/.exec(face)[1].split(',').map((r) => parseInt(r.trim().slice(2), 16)),
  }));
}

function launchPreloads(here) {
  return {
    name: 'orvantile-launch-preloads',
    generateBundle(_, bundle) {
      const faces = symbolFaces(here).map((face) => {
        const asset = Object.values(bundle).find((a) => a.type === 'asset' && (a.names || []).some((n) => n.split('/').pop() === face.file));
        if (!asset) this.error(`the symbol font ${face.file} is not in the bundle`);
        return { ...face, fileName: asset.fileName };
      });
      const chunks = new Map(Object.values(bundle).filter((c) => c.type === 'chunk').map((c) => [c.fileName, c]));
      const withImports = (chunk, into = new Set()) => {
        if (!chunk || into.has(chunk.fileName)) return into;
        into.add(chunk.fileName);
        for (const file of chunk.imports) withImports(chunks.get(file), into);
        return into;
      };
      const byModule = (id) => [...chunks.values()].find((c) => c.facadeModuleId === id);
      const page = withImports(byModule(resolve(here, 'web/index.html')));
      if (!page.size) this.error('the page\'s entry chunk is not in the bundle');
      const preloads = {};
      for (const [kind, [module]] of Object.entries(viewerFactories)) {
        const viewer = byModule(resolve(here, `web/src/viewers/${module}.js`));
        if (!viewer) continue;
        const files = [...withImports(viewer)].filter((f) => !page.has(f));
        const code = files.map((f) => chunks.get(f).code).join('');
        const fonts = faces.filter((face) => face.points.some((p) => code.includes(String.fromCodePoint(p)))).map((face) => face.fileName);
        for (const ext of docKinds[kind]) preloads[ext] = [...files, ...fonts];
      }
      this.emitFile({ type: 'asset', fileName: LAUNCH_PRELOADS, source: `${JSON.stringify(preloads)}\n` });
    },
  };
}

// Production: the page under web/ goes to dist/, which the host embeds.
// Test mode (`vite build --mode test`): the same page plus the test-only
// pages of tests/pages/, into a folder of its own, never into dist/.
export default defineConfig(({ mode }) => {
  const test = mode === 'test';
  const here = import.meta.dirname;
  const input = { index: resolve(here, 'web/index.html') };
  if (test) {
    for (const f of readdirSync(resolve(here, 'tests/pages'))) {
      if (f.endsWith('.html')) input[`test_${f.slice(0, -5)}`] = resolve(here, 'tests/pages', f);
    }
  }
  return {
    root: test ? here : resolve(here, 'web'),
    base: './',
    publicDir: resolve(here, 'web/public'),
    plugins: [htmlToDocxInPage(here), pdfjsEagerFactory(), pdfjsPageIndex(), sheetjsUtf8(), exceljsStepwise(here), launchPreloads(here)],
    // the workbook loader's worker imports modules of its own
    worker: { format: 'es', plugins: () => [sheetjsUtf8()] },
    // The version has one source: package.json (the host reads it too).
    define: { __ORVANTILE_VERSION__: JSON.stringify(JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).version) },
    build: {
      outDir: process.env.ORVANTILE_OUT_DIR || resolve(here, test ? 'build/test-dist' : 'dist'),
      emptyOutDir: true,
      target: 'es2022',
      chunkSizeWarningLimit: 8000,
      rollupOptions: { input },
    },
  };
});
