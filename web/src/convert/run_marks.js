// Formatting that has to cross a converter which cannot carry it (mammoth
// reads no colours, sizes or alignment into its HTML; the DOCX writer loses
// italic, strike-through and more, and breaks quoted font names) travels in
// the text itself: a mark of private-use characters names a record in a
// side table, and the far side takes the marks out again and applies the
// records. A mark is an opening character, the record's number in
// hexadecimal digits of their own, and a closing character.

const DIGIT0 = 0xe0e0;
export const MARK_KINDS = {
  run: ['\uE0F2', '\uE0F3'], // the text after it, up to the next run mark, has the record's formatting
  paragraph: ['\uE0F4', '\uE0F5'], // the paragraph holding it has the record's properties
  bookmark: ['\uE0F6', '\uE0F7'], // a bookmark stands here
};

const MARK = /([\uE0F2\uE0F4\uE0F6])([\uE0E0-\uE0EF]+)[\uE0F3\uE0F5\uE0F7]/g;
const KIND_OF = { '\uE0F2': 'run', '\uE0F4': 'paragraph', '\uE0F6': 'bookmark' };

/** The mark of `kind` for record number `index`. */
export function mark(kind, index) {
  const [open, close] = MARK_KINDS[kind];
  let digits = '';
  for (const d of index.toString(16)) digits += String.fromCharCode(DIGIT0 + parseInt(d, 16));
  return open + digits + close;
}

export const hasMarks = (text) => /[\uE0F2\uE0F4\uE0F6][\uE0E0-\uE0EF]+[\uE0F3\uE0F5\uE0F7]/.test(text);

/**
 * The text cut at its marks: plain pieces as {text}, marks as {kind, index}.
 * @returns {({text: string}|{kind: string, index: number})[]}
 */
export function splitMarks(text) {
  const out = [];
  let at = 0;
  for (const m of text.matchAll(MARK)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    let index = 0;
    for (const ch of m[2]) index = index * 16 + (ch.charCodeAt(0) - DIGIT0);
    out.push({ kind: KIND_OF[m[1]], index });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

/**
 * A table of records, each kept once: `add` answers the number of an equal
 * record when there is one.
 */
export class RecordTable {
  constructor() {
    this.list = [];
    this.index = new Map();
  }

  add(record) {
    const key = JSON.stringify(record);
    let n = this.index.get(key);
    if (n === undefined) {
      n = this.list.length;
      this.list.push(record);
      this.index.set(key, n);
    }
    return n;
  }
}

/** Word's sixteen highlight colours. */
export const HIGHLIGHTS = {
  yellow: 'FFFF00', green: '00FF00', cyan: '00FFFF', magenta: 'FF00FF', blue: '0000FF', red: 'FF0000',
  darkBlue: '000080', darkCyan: '008080', darkGreen: '008000', darkMagenta: '800080', darkRed: '800000',
  darkYellow: '808000', darkGray: '808080', lightGray: 'C0C0C0', black: '000000', white: 'FFFFFF',
};

/** A font name as one CSS family: quoted unless it is a plain identifier. */
export const cssFamily = (name) => (/^[A-Za-z][\w-]*$/.test(name) ? name : `"${name.replace(/["\\]/g, '\\$&')}"`);
