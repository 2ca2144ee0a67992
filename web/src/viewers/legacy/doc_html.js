// Word 97-2003 text, control characters and all, as HTML paragraphs and
// tables. Field instructions are dropped and their results kept.

import { esc } from '../../shell/kit.js';

const FIELD_BEGIN = 0x13;
const FIELD_SEPARATOR = 0x14;
const FIELD_END = 0x15;
const CELL_MARK = 0x07;
const PARAGRAPH_END = 0x0d;
const PAGE_BREAK = 0x0c;
const LINE_BREAK = 0x0b;
const NON_BREAKING_HYPHEN = 0x1e;
const TAB = 0x09;

const TABLE_STYLE = 'border-collapse:collapse;width:100%';
const CELL_STYLE = 'border:1px solid #000;padding:4px 6px';

const withBreaks = (text) => esc(text).replace(/\n/g, '<br>');

function paragraphHtml(text) {
  return /\S/.test(text) ? `<p>${withBreaks(text)}</p>` : '<p><br></p>';
}

/**
 * The row's cells as [text, columns]: by the widths its definition gives
 * when there is one for every cell (a cell merged into the one before
 * gives that one its text), else one column each.
 */
function placedCells({ cells, spans }) {
  if (!spans || spans.length !== cells.length) return cells.map((text) => [text, 1]);
  const out = [];
  cells.forEach((text, i) => {
    if (spans[i] > 0 || !out.length) out.push([text, Math.max(1, spans[i])]);
    else if (text) out[out.length - 1][0] += `\n${text}`;
  });
  return out;
}

function tableHtml(rows) {
  const placed = rows.map(placedCells);
  const columns = Math.max(...placed.map((r) => r.reduce((n, [, span]) => n + span, 0)));
  const body = placed.map((row) => {
    let cells = '';
    let used = 0;
    for (const [text, span] of row) {
      cells += `<td${span > 1 ? ` colspan="${span}"` : ''} style="${CELL_STYLE}">${text ? withBreaks(text) : '<br>'}</td>`;
      used += span;
    }
    for (; used < columns; used++) cells += `<td style="${CELL_STYLE}"><br></td>`;
    return `<tr>${cells}</tr>`;
  });
  return `<table style="${TABLE_STYLE}"><tbody>${body.join('')}</tbody></table>`;
}

/**
 * The HTML fragment of the text. With the document's table marks (see
 * ./paragraph_marks.js) rows end where Word ended them and paragraphs in
 * cells stay in their cells; without them a cell mark right after another
 * one ends the row, and a paragraph mark before a row's first cell mark
 * ends the table.
 * @param {string} text
 * @param {import('./paragraph_marks.js').TableMarks|null} [marks]
 */
export function docTextToHtml(text, marks = null) {
  let out = '';
  let paragraph = '';
  let row = [];
  let rows = [];
  let afterCell = false;
  const fields = []; // per open field: true while in its instruction part

  const endRow = (spans = null) => {
    if (row.length) rows.push({ cells: row, spans });
    row = [];
  };
  const writeTable = () => {
    endRow();
    if (rows.length) out += tableHtml(rows);
    rows = [];
  };

  let index = 0;
  for (const ch of String(text ?? '')) {
    const at = index;
    index += ch.length;
    const c = ch.codePointAt(0);
    if (c === FIELD_BEGIN) {
      fields.push(true);
      continue;
    }
    if (c === FIELD_SEPARATOR) {
      if (fields.length) fields[fields.length - 1] = false;
      continue;
    }
    if (c === FIELD_END) {
      fields.pop();
      continue;
    }
    if (fields.includes(true)) continue;

    if (c === CELL_MARK) {
      if (marks ? marks.rowEnds.has(at) : afterCell) {
        if (marks && paragraph) {
          row.push(paragraph); // text before a row end that no cell mark closed
          paragraph = '';
        }
        endRow(marks?.rowCells?.get(at) ?? null);
        afterCell = false;
      } else {
        row.push(paragraph);
        paragraph = '';
        afterCell = true;
      }
      continue;
    }
    afterCell = false;
    if (c === PARAGRAPH_END || c === PAGE_BREAK) {
      if (marks ? marks.inTable.has(at) : row.length > 0) paragraph += '\n';
      else {
        writeTable();
        out += paragraphHtml(paragraph);
        paragraph = '';
      }
    } else if (c === LINE_BREAK) paragraph += '\n';
    else if (c === NON_BREAKING_HYPHEN) paragraph += '-';
    else if (c === TAB) paragraph += '\t';
    else if (c >= 0x20) paragraph += ch;
  }
  writeTable();
  if (paragraph) out += paragraphHtml(paragraph);
  return out;
}
