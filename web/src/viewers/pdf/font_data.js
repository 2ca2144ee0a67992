// pdf.js's data for documents that do not embed their fonts: the standard
// fonts (Helvetica, Times, Courier, Symbol, …) and the CMaps of CJK text. The
// files ship in our own assets and are fetched only when a document needs
// one. Vite gives each a hashed name, so pdf.js is handed factories that look
// the file up by its own name rather than a folder to fetch from.
const fontUrls = byName(import.meta.glob('../../../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}',
  { query: '?url&no-inline', import: 'default', eager: true }));
const cMapUrls = byName(import.meta.glob('../../../../node_modules/pdfjs-dist/cmaps/*.bcmap',
  { query: '?url&no-inline', import: 'default', eager: true }));

function byName(modules) {
  return new Map(Object.entries(modules).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]));
}

async function fetchAsset(urls, name) {
  const url = urls.get(name);
  if (!url) throw new Error(`no such file: ${name}`);
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${name}: ${res.status} ${res.statusText}`);
  return new Uint8Array(await res.arrayBuffer());
}

/** pdf.js's StandardFontDataFactory: `fetch({filename})` → the font file's bytes. */
export class StandardFontData {
  async fetch({ filename }) {
    return fetchAsset(fontUrls, filename);
  }
}

/** pdf.js's CMapReaderFactory: `fetch({name})` → the packed CMap. */
export class CMapData {
  async fetch({ name }) {
    // 1 is pdf.js's CMapCompressionType.BINARY, the packed form of these files.
    return { cMapData: await fetchAsset(cMapUrls, `${name}.bcmap`), compressionType: 1 };
  }
}
