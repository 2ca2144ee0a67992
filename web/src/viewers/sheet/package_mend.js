// The workbook model's reader finds the parts of a package by their usual
// names (xl/worksheets/sheet1.xml, xl/comments1.xml, ...) and matches
// relationship targets in the relative form that it writes itself. Other
// writers put parts in folders of their own and point at them with absolute
// targets, which the package's relationships allow; such a package is
// rewritten under the usual names before the model reads it.
import JSZip from 'jszip';

const REL_TYPES = {
  worksheet: { name: (n) => `xl/worksheets/sheet${n}.xml`, usual: /^xl\/worksheets\/sheet\d+\.xml$/, rels: true },
  sharedStrings: { name: () => 'xl/sharedStrings.xml', usual: /^xl\/sharedStrings\.xml$/ },
  styles: { name: () => 'xl/styles.xml', usual: /^xl\/styles\.xml$/ },
  theme: { name: (n) => `xl/theme/theme${n}.xml`, usual: /^xl\/theme\/[a-zA-Z0-9]+\.xml$/ },
  comments: { name: (n) => `xl/comments${n}.xml`, usual: /^xl\/comments\d+\.xml$/ },
  vmlDrawing: { name: (n) => `xl/drawings/vmlDrawing${n}.vml`, usual: /^xl\/drawings\/vmlDrawing\d+\.vml$/ },
  drawing: { name: (n) => `xl/drawings/drawing${n}.xml`, usual: /^xl\/drawings\/[a-zA-Z0-9]+\.xml$/, rels: true },
  table: { name: (n) => `xl/tables/table${n}.xml`, usual: /^xl\/tables\/table\d+\.xml$/ },
  image: { name: (n, ext) => `xl/media/image${n}.${ext}`, usual: /^xl\/media\/[a-zA-Z0-9]+\.[a-zA-Z0-9]{3,4}$/ },
  chart: { name: (n) => `xl/charts/chart${n}.xml`, usual: /^xl\/charts\/chart\d+\.xml$/ },
};
const WORKBOOK = 'xl/workbook.xml';

const dirOf = (path) => path.slice(0, path.lastIndexOf('/') + 1);
const relsOf = (path) => `${dirOf(path)}_rels/${path.slice(path.lastIndexOf('/') + 1)}.rels`;
const unescapeXml = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

/** A target of a relationship of `source` as a part name: absolute, or relative to the source's folder. */
function resolveTarget(source, target) {
  let t = target.trim();
  try {
    t = decodeURI(t);
  } catch {
    // kept as written
  }
  const parts = (t.startsWith('/') ? t.slice(1) : dirOf(source) + t).split('/');
  const out = [];
  for (const p of parts) {
    if (p === '..') out.pop();
    else if (p !== '.' && p !== '') out.push(p);
  }
  return out.join('/');
}

/** `to` relative to the folder of `from`, as the model writes its targets. */
function relativeTarget(from, to) {
  const a = dirOf(from).split('/').filter(Boolean);
  const b = to.split('/');
  let i = 0;
  while (i < a.length && i < b.length - 1 && a[i] === b[i]) i += 1;
  return '../'.repeat(a.length - i) + b.slice(i).join('/');
}

function attr(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`));
  return m ? unescapeXml(m[2] ?? m[3]) : null;
}

function relationships(xml) {
  const list = [];
  for (const m of xml.matchAll(/<(?:\w+:)?Relationship\b[^>]*>/g)) {
    list.push({ tag: m[0], id: attr(m[0], 'Id'), type: attr(m[0], 'Type') || '', target: attr(m[0], 'Target'), external: attr(m[0], 'TargetMode') === 'External' });
  }
  return list;
}

const typeKey = (type) => type.slice(type.lastIndexOf('/') + 1);

/**
 * The package under the names the workbook model reads, or null when it
 * already uses them (or has no workbook part to start from).
 * @param {import('jszip')} zip  the opened package
 * @returns {Promise<Uint8Array|null>}
 */
export async function mendPackage(zip) {
  const text = async (name) => (zip.files[name] ? zip.files[name].async('string') : null);
  const rootRels = await text('_rels/.rels');
  if (rootRels == null) return null;
  const doc = relationships(rootRels).find((r) => typeKey(r.type) === 'officeDocument' && !r.external && r.target);
  if (!doc) return null;
  const book = resolveTarget('', doc.target);
  if (!zip.files[book]) return null;

  const rename = new Map([[book, WORKBOOK]]);
  const comments = [];
  const drawings = [];
  const taken = new Set(Object.keys(zip.files));
  const counters = {};
  const relsTexts = new Map(); // old rels part -> its relationships
  let changed = book !== WORKBOOK;

  const newName = (type, old) => {
    const spec = REL_TYPES[type];
    if (spec.usual.test(old)) return old;
    const ext = old.includes('.') ? old.slice(old.lastIndexOf('.') + 1).toLowerCase() : 'bin';
    let name;
    do {
      counters[type] = (counters[type] || 0) + 1;
      name = spec.name(counters[type], /^[a-z0-9]{3,4}$/.test(ext) ? ext : 'bin');
    } while (taken.has(name));
    taken.add(name);
    return name;
  };

  const walk = async (part) => {
    const relsName = relsOf(part);
    const xml = await text(relsName);
    if (xml == null) return;
    const rels = relationships(xml);
    relsTexts.set(relsName, { xml, rels, part });
    for (const rel of rels) {
      if (rel.external || !rel.target) continue;
      const type = typeKey(rel.type);
      const target = resolveTarget(part, rel.target);
      rel.resolved = target;
      if (!REL_TYPES[type] || !zip.files[target]) continue;
      if (!rename.has(target)) {
        rename.set(target, newName(type, target));
        if (type === 'comments') comments.push(target);
        if (type === 'drawing') drawings.push(target);
        if (REL_TYPES[type].rels) await walk(target);
      }
    }
  };
  await walk(book);

  // every target in the form the model writes, from the part's new place
  const rewritten = new Map();
  for (const [relsName, { xml, rels, part }] of relsTexts) {
    const from = rename.get(part) || part;
    let out = xml;
    for (const rel of rels) {
      if (!rel.resolved || !rename.has(rel.resolved)) continue;
      const target = relativeTarget(from, rename.get(rel.resolved));
      if (target === rel.target) continue;
      const tag = rel.tag.replace(/(\sTarget\s*=\s*)("[^"]*"|'[^']*')/, `$1"${escapeXml(target)}"`);
      out = out.replace(rel.tag, tag);
    }
    const moved = relsOf(from);
    // the model takes the workbook's own targets in absolute form too
    if ((out !== xml && part !== book) || moved !== relsName) changed = true;
    rewritten.set(relsName, { name: moved, xml: out });
  }
  // the model reads a comment's text only from runs; a plain text becomes one run
  const contents = new Map();
  for (const name of comments) {
    const xml = await text(name);
    const runs = xml.replace(/<text>(\s*<t[\s>][\s\S]*?<\/t>\s*)<\/text>/g, '<text><r>$1</r></text>');
    if (runs !== xml) contents.set(name, runs);
  }
  // it knows a drawing's elements only by the prefix xdr
  for (const name of drawings) {
    const xml = await text(name);
    if (!/^(?:<\?xml[^>]*>\s*)?<wsDr[\s>]/.test(xml)) continue;
    contents.set(name, xml
      .replace(/<(\/?)(?![\w.-]+:)([\w.-]+)/g, (m, slash, tag) => (tag === 'xml' ? m : `<${slash}xdr:${tag}`))
      .replace(/(<xdr:wsDr[^>]*?\s)xmlns=/, '$1xmlns:xdr='));
  }
  // it takes only "1" for the 1904 date system; LibreOffice writes "true"
  const bookXml = await text(book);
  if (/\bdate1904\s*=\s*["']true["']/.test(bookXml)) contents.set(book, bookXml.replace(/(\bdate1904\s*=\s*)["']true["']/, '$1"1"'));
  for (const [old, name] of rename) if (old !== name) changed = true;
  if (!changed && !contents.size) return null;
  const rootTag = doc.tag.replace(/(\sTarget\s*=\s*)("[^"]*"|'[^']*')/, `$1"${WORKBOOK}"`);
  rewritten.set('_rels/.rels', { name: '_rels/.rels', xml: rootRels.replace(doc.tag, rootTag) });

  const out = new JSZip();
  const movedRels = new Set([...rewritten.values()].map((r) => r.name));
  for (const [name, entry] of Object.entries(zip.files)) {
    if (entry.dir) continue;
    if (rewritten.has(name)) {
      const r = rewritten.get(name);
      out.file(r.name, r.xml);
    } else if (rename.has(name)) {
      out.file(rename.get(name), contents.has(name) ? contents.get(name) : await entry.async('uint8array'));
    } else if (name === '[Content_Types].xml') {
      let types = await entry.async('string');
      for (const [old, to] of rename) {
        types = types.replace(new RegExp(`(PartName\\s*=\\s*["'])/?${old.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(["'])`), `$1/${to}$2`);
      }
      out.file(name, types);
    } else if (!movedRels.has(name) && !(name === 'xl/_rels/workbook.xml.rels' && book !== WORKBOOK)) {
      out.file(name, await entry.async('uint8array'));
    }
  }
  return out.generateAsync({ type: 'uint8array', compression: 'STORE' });
}
