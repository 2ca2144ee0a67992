// The drawing library reads a package as Office writes it and stumbles on
// what it does not expect. Before it sees the package, the parts it would
// misread are mended in the opened package, which is then written anew for
// it; a package that needs nothing goes as it came. The slides' texts,
// which the outline and the PDF export read, are left as they were.

import { parseXml } from './package.js';

const PRESENTATION = 'ppt/presentation.xml';
const DRAWN_PART = /^ppt\/(?:slides\/slide|slideLayouts\/slideLayout|slideMasters\/slideMaster)\d+\.xml$/;
const CHART_PART = /^ppt\/charts\/chart\d+\.xml$/;
// The pictures the library reads from the package and labels with a type the browser shows.
const DRAWABLE_PICTURE = /^ppt\/media\/image[^/]*\.(?:png|jpe?g|gif)$/i;
const ACCENTS = 6;

/**
 * A presentation without default text styles (LibreOffice writes none)
 * makes the library fail on every master before it reads the master's
 * shapes, pictures that fill the slide among them: an empty list is enough.
 */
function withDefaultTextStyle(xml) {
  if (/<p:defaultTextStyle\b/.test(xml)) return null;
  const close = xml.lastIndexOf('</p:presentation>');
  if (close < 0) return null;
  return `${xml.slice(0, close)}<p:defaultTextStyle><a:defPPr xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"/></p:defaultTextStyle>${xml.slice(close)}`;
}

const accentFill = (n) => `<c:spPr><a:solidFill><a:schemeClr val="accent${(n % ACCENTS) + 1}"/></a:solidFill></c:spPr>`;

/**
 * Series without a fill of their own take the theme's accents in turn;
 * the library reads no colour then and draws no series at all. Each such
 * series gets its accent written out; a pie's slices, one each.
 */
function withSeriesColours(xml) {
  let changed = false;
  const out = xml.replace(/<c:ser>([\s\S]*?)<\/c:ser>/g, (whole, body, at) => {
    // A series' own fill comes before its points, labels and values.
    const head = body.split(/<c:(?:dPt|dLbls|cat|val|xVal|yVal)\b/)[0];
    const chartType = /<c:(\w+)Chart>(?![\s\S]*<c:\w+Chart>)/.exec(xml.slice(0, at));
    const pie = chartType && /^(?:pie|pie3D|doughnut|ofPie)$/.test(chartType[1]);
    const index = Number(/<c:idx val="(\d+)"/.exec(body)?.[1] ?? 0);
    if (pie) {
      if (body.includes('<c:dPt>')) return whole;
      const count = Number(/<c:val>[\s\S]*?<c:ptCount val="(\d+)"/.exec(body)?.[1] ?? 0);
      if (!count) return whole;
      const points = Array.from({ length: count }, (_, i) => `<c:dPt><c:idx val="${i}"/><c:bubble3D val="0"/>${accentFill(i)}</c:dPt>`).join('');
      changed = true;
      return `<c:ser>${body.replace(/(?=<c:(?:dLbls|cat|val)\b)/, points)}</c:ser>`;
    }
    if (head.includes('<c:spPr>') || head.includes('<c:spPr/>')) return whole;
    changed = true;
    // After the name when there is one, else after the order (the schema's place).
    const placed = /<\/c:tx>/.test(head) ? body.replace('</c:tx>', `</c:tx>${accentFill(index)}`)
      : body.replace(/(<c:order val="\d+"\/>)/, `$1${accentFill(index)}`);
    return `<c:ser>${placed}</c:ser>`;
  });
  return changed ? out : null;
}

/** The part's relationships: id → {target (a package path or an address), external}. */
async function relationships(zip, part) {
  const slash = part.lastIndexOf('/');
  const file = zip.file(`${part.slice(0, slash)}/_rels/${part.slice(slash + 1)}.rels`);
  const doc = file && parseXml(await file.async('string'));
  const rels = new Map();
  if (!doc) return rels;
  for (const rel of doc.getElementsByTagNameNS('*', 'Relationship')) {
    const external = rel.getAttribute('TargetMode') === 'External';
    let target = rel.getAttribute('Target') || '';
    if (!external) {
      try {
        target = decodeURIComponent(new URL(target, `http://package/${part}`).pathname.slice(1));
      } catch {
        target = '';
      }
    }
    rels.set(rel.getAttribute('Id'), { target, external });
  }
  return rels;
}

/**
 * A picture the library cannot show (linked rather than embedded, missing
 * from the package, or of a type it does not draw) makes it give up on the
 * whole presentation: such pictures are left out, the rest of the slide stays.
 */
async function withoutUndrawablePictures(zip, part, xml) {
  if (!xml.includes('<p:pic>')) return null;
  const rels = await relationships(zip, part);
  let changed = false;
  const out = xml.replace(/<p:pic>[\s\S]*?<\/p:pic>/g, (pic) => {
    const blip = /<a:blip\b[^>]*>/.exec(pic)?.[0] ?? '';
    const embed = /\br:embed="([^"]*)"/.exec(blip)?.[1];
    const rel = embed && rels.get(embed);
    const drawable = rel && !rel.external && DRAWABLE_PICTURE.test(rel.target) && zip.file(rel.target);
    if (drawable) return pic;
    changed = true;
    return '';
  });
  return changed ? out : null;
}

const P_NS = 'http://schemas.openxmlformats.org/presentationml/2006/main';
const A_NS = 'http://schemas.openxmlformats.org/drawingml/2006/main';

/** True when the group's frame maps its children onto themselves: no move, no scale, no turn. */
function isIdentityGroup(group) {
  const props = [...group.children].find((c) => c.localName === 'grpSpPr');
  const xfrm = props && [...props.children].find((c) => c.localName === 'xfrm');
  if (!xfrm) return false;
  if (['rot', 'flipH', 'flipV'].some((a) => xfrm.hasAttribute(a) && xfrm.getAttribute(a) !== '0')) return false;
  const part = (name) => [...xfrm.children].find((c) => c.localName === name);
  const [off, chOff, ext, chExt] = ['off', 'chOff', 'ext', 'chExt'].map(part);
  if (!off || !chOff || !ext || !chExt) return false;
  const same = (a, b, x, y) => a.getAttribute(x) === b.getAttribute(x) && a.getAttribute(y) === b.getAttribute(y);
  // children that take the group's own fill need the group
  return same(off, chOff, 'x', 'y') && same(ext, chExt, 'cx', 'cy') && !group.getElementsByTagNameNS(A_NS, 'grpFill').length;
}

/**
 * The library places the shapes of a group wrongly when the group's
 * child offsets are small numbers, which it takes for points: shapes of a
 * master can grow to cover every slide. A group that moves and scales
 * nothing (as LibreOffice writes them) is the same as its shapes alone.
 */
function withoutIdentityGroups(xml) {
  if (!xml.includes('<p:grpSp>')) return null;
  const doc = parseXml(xml);
  if (!doc) return null;
  // Inner groups first, so that an outer one is judged with its own children.
  const groups = [...doc.getElementsByTagNameNS(P_NS, 'grpSp')].reverse().filter(isIdentityGroup);
  if (!groups.length) return null;
  for (const group of groups) {
    for (const child of [...group.children]) {
      if (child.localName === 'nvGrpSpPr' || child.localName === 'grpSpPr') continue;
      // On a master or layout the library draws only what is marked as drawn
      // by hand; a group counts as such, its shapes alone must say so.
      const nv = [...child.children].find((c) => c.localName.startsWith('nv'));
      const nvPr = nv && [...nv.children].find((c) => c.localName === 'nvPr');
      if (nvPr && !nvPr.getElementsByTagNameNS(P_NS, 'ph').length) nvPr.setAttribute('userDrawn', '1');
      group.before(child);
    }
    group.remove();
  }
  return new XMLSerializer().serializeToString(doc);
}

/**
 * Mends the opened package for the library; answers the bytes to hand it.
 * @param {import('./package.js').SlidePackage} pkg
 * @param {ArrayBuffer|Uint8Array} data  the file's own bytes
 * @returns {Promise<ArrayBuffer|Uint8Array>}
 */
export async function packageForDrawing(pkg, data) {
  const { zip } = pkg;
  let changed = false;
  const mend = async (name, fix) => {
    const file = zip.file(name);
    if (!file) return;
    const mended = await fix(await file.async('string'));
    if (mended === null) return;
    zip.file(name, mended);
    changed = true;
  };
  await mend(PRESENTATION, withDefaultTextStyle);
  for (const name of Object.keys(zip.files)) {
    if (DRAWN_PART.test(name)) {
      await mend(name, (xml) => withoutUndrawablePictures(zip, name, xml));
      await mend(name, withoutIdentityGroups);
    }
    else if (CHART_PART.test(name)) await mend(name, withSeriesColours);
  }
  if (!changed) return data;
  // Stored, not compressed: the library unpacks it again at once.
  return zip.generateAsync({ type: 'uint8array', compression: 'STORE' });
}
