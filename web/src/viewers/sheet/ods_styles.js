// What SheetJS's OpenDocument reader misses or misreads, mended around it:
// the number styles are put into forms it reads as LibreOffice means them,
// its formats lose the escapes it leaves in their texts, and the hidden
// sheets, rows and columns and the active sheet, which it does not read,
// are read here.

const NUMBER_STYLE = /<number:(number|currency|percentage|date|time|text)-style(\s[^>]*?)?(\/?)>/g;
// a day, hour, minute or second of no style of its own is the short one
const UNSTYLED_PART = /<number:(day|hours|minutes|seconds)(?![^>]*\snumber:style=)(?=[\s/>])/g;
const MAP = /<style:map\s[^>]*?\/>/g;
const MAX_NUMBER = '1.7976931348623157E+308';

/** The condition of a map at `index`, as the section in that place reads it without one. */
function plainCondition(condition, index) {
  const c = condition.replace(/&gt;/g, '>').replace(/&lt;/g, '<').replace(/\s+/g, '');
  if (index === 0) return c === 'value()>=0' || c === 'value()>0' || c === `value()<=${MAX_NUMBER}`;
  if (index === 1) return c === 'value()<0';
  return index === 2 && c === 'value()=0';
}

/**
 * A number style whose sections are maps in the places of an XLSX format
 * (positive, negative, zero, text), as the reader takes them: it puts the
 * section a map names before the style's own only for the condition
 * value()>=0, and only where the map follows the style's parts.
 */
function sectionsInOrder(body) {
  const maps = body.match(MAP);
  if (!maps) return body;
  const conditions = maps.map((m) => (/\sstyle:condition="([^"]*)"/.exec(m) || [])[1] || '');
  if (!conditions.every(plainCondition)) return body;
  const rest = body.replace(MAP, '');
  return rest + maps.reverse().map((m) => m.replace(/\sstyle:condition="[^"]*"/, ' style:condition="value()&gt;=0"')).join('');
}

/** The XML of styles.xml or content.xml with its number styles in the forms the reader reads as meant. */
export function mendNumberStyles(xml) {
  // (the styles come before the body, many times their size)
  const body = xml.indexOf('<office:body');
  if (body >= 0) {
    const head = xml.slice(0, body);
    const mended = mendNumberStyles(head);
    return mended === head ? xml : mended + xml.slice(body);
  }
  if (xml.indexOf('<number:') < 0) return xml;
  let out = '';
  let from = 0;
  NUMBER_STYLE.lastIndex = 0;
  for (let m = NUMBER_STYLE.exec(xml); m; m = NUMBER_STYLE.exec(xml)) {
    const open = m[0];
    const end = `</number:${m[1]}-style>`;
    out += xml.slice(from, m.index);
    if (m[3]) {
      // an empty section: the reader knows a style only from its end
      out += `${open.slice(0, -2)}>${end}`;
      from = m.index + open.length;
      continue;
    }
    const close = xml.indexOf(end, m.index);
    if (close < 0) return xml;
    const body = xml.slice(m.index + open.length, close).replace(UNSTYLED_PART, (p) => `${p} number:style="short"`);
    out += open + sectionsInOrder(body) + end;
    from = close + end.length;
    NUMBER_STYLE.lastIndex = from;
  }
  return out + xml.slice(from);
}

const ENTITY = /&(lt|gt|amp|apos|quot|#x[0-9a-fA-F]+|#[0-9]+);/g;
const NAMED = { lt: '<', gt: '>', amp: '&', apos: "'", quot: '"' };

/**
 * A format as the reader gives it, with the texts of the number styles
 * unescaped: it quotes them as they stand in the XML.
 */
export function unescapedFormat(fmt) {
  if (fmt.indexOf('&') < 0) return fmt;
  return fmt.replace(ENTITY, (_, name) => {
    let c = NAMED[name];
    if (c === undefined) c = String.fromCodePoint(name[1] === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10));
    // (a quote in a quoted text: the text ends, the quote, and it goes on)
    return c === '"' ? '"\\""' : c;
  });
}

const TABLE_PART = /<(\/?)table:(table|table-row|table-column)(?=[\s/>])([^>]*)>/g;
const HIDDEN = /\stable:visibility="(collapse|filter)"/;
const REPEAT = { 'table-row': /\stable:number-rows-repeated="(\d+)"/, 'table-column': /\stable:number-columns-repeated="(\d+)"/ };
const STYLE_OPEN = /<style:style\s([^>]*?)(\/?)>/g;
const attrOf = (attrs, name) => (new RegExp(String.raw`(?:^|\s)${name}="([^"]*)"`).exec(attrs) || [])[1];
const xmlText = (s) => s.replace(ENTITY, (m, name) => NAMED[name] ?? String.fromCodePoint(name[1] === 'x' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10)));

/** The names of the table styles of these parts that hide their sheet (table:display="false"). */
function hidingTableStyles(parts) {
  const names = new Set();
  for (const xml of parts) {
    // (the styles come before the body)
    const body = xml.indexOf('<office:body');
    const head = body < 0 ? xml : xml.slice(0, body);
    STYLE_OPEN.lastIndex = 0;
    for (let m = STYLE_OPEN.exec(head); m; m = STYLE_OPEN.exec(head)) {
      if (m[2] || attrOf(m[1], 'style:family') !== 'table') continue;
      const close = head.indexOf('</style:style>', m.index);
      const props = /<style:table-properties\s[^>]*>/.exec(head.slice(m.index, close < 0 ? head.length : close));
      if (props && attrOf(props[0], 'table:display') === 'false') names.add(attrOf(m[1], 'style:name'));
    }
  }
  return names;
}

/**
 * The hidden parts of each sheet of content.xml, in the order of the
 * sheets: its name, whether its table style hides the sheet itself (the
 * style in content.xml or in `stylesXml`), and its hidden rows and
 * columns, as lists of runs [first, count, last] from 0; `last` for the run
 * of the sheet's last row or column element, which most often runs on to
 * the end of the sheet.
 */
export function hiddenRowsAndColumns(xml, stylesXml = '') {
  const sheets = [];
  let sheet = null;
  let at = null;
  let hiding = null;
  const run = (kind, attrs, name) => {
    const repeat = parseInt((REPEAT[name].exec(attrs) || [])[1] || '1', 10) || 1;
    const hidden = HIDDEN.test(attrs) ? [at[kind], repeat, false] : null;
    if (hidden) sheet[kind].push(hidden);
    at[kind] += repeat;
    at.tail[kind] = hidden;
  };
  TABLE_PART.lastIndex = 0;
  for (let m = TABLE_PART.exec(xml); m; m = TABLE_PART.exec(xml)) {
    const [, closing, name, attrs] = m;
    if (name === 'table') {
      if (!closing) {
        if (!hiding) hiding = hidingTableStyles([xml, stylesXml]);
        const style = attrOf(attrs, 'table:style-name');
        sheet = { name: xmlText(attrOf(attrs, 'table:name') || ''), hidden: style !== undefined && hiding.has(style), rows: [], cols: [] };
        sheets.push(sheet);
        at = { rows: 0, cols: 0, tail: { rows: null, cols: null } };
      } else if (sheet) {
        for (const tail of Object.values(at.tail)) if (tail) tail[2] = true;
        sheet = null;
      }
    } else if (!closing && sheet) run(name === 'table-row' ? 'rows' : 'cols', attrs, name);
  }
  return sheets;
}

const ACTIVE_TABLE = /<config:config-item\s[^>]*config:name="ActiveTable"[^>]*>([^<]*)<\/config:config-item>/;

/** The name of the sheet that settings.xml opens the workbook on (its view's ActiveTable), or null. */
export function activeSheetName(settingsXml) {
  const m = ACTIVE_TABLE.exec(settingsXml || '');
  return m ? xmlText(m[1]) : null;
}
