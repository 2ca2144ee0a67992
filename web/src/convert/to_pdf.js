// PDF files whose pages are pictures: the content is drawn on a canvas,
// encoded as PNG and laid over an A4 page. No font is embedded, so any
// script the system can draw (Chinese included) comes out as drawn; the
// text cannot be selected or searched.

import { PDFDocument } from '@cantoo/pdf-lib';
import { dataUrlToUint8 } from './images.js';

export { dataUrlToUint8 };

const A4_W = 595.28;
const A4_H = 841.89;

function canvas(width, height) {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width, height);
  return [c, g];
}

/** Adds one page of the given size covered by the canvas at (x, y, w, h). */
async function addCanvasPage(pdf, c, size, box) {
  const page = pdf.addPage(size);
  const png = await pdf.embedPng(dataUrlToUint8(c.toDataURL('image/png')));
  page.drawImage(png, box);
  c.width = 0; // let the raster go before the next page is drawn
  c.height = 0;
}

// ---- text

const TEXT = {
  canvasW: 1191, canvasH: 1684, scale: 2,
  left: 48, top: 48, step: 22, perPage: 33, wrap: 499.28,
  body: '13px "Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif',
  heading: '700 18px "Microsoft JhengHei", "PingFang TC", sans-serif',
};

/**
 * The lines of a text page run: the title as heading and an empty line,
 * then each source line wrapped by measured width, character by character.
 * @returns {{text: string, heading?: boolean}[]}
 */
export function textLines(text, title, measure) {
  const lines = [];
  if (title) lines.push({ text: title, heading: true }, { text: '' });
  for (const source of text.split(/\r?\n/)) {
    if (!source) {
      lines.push({ text: '' });
      continue;
    }
    let current = '';
    for (const ch of source) {
      if (current && measure(current + ch) > TEXT.wrap) {
        lines.push({ text: current });
        current = ch;
      } else {
        current += ch;
      }
    }
    if (current) lines.push({ text: current });
  }
  if (!title && !text) return [{ text: '（空白文件）' }];
  return lines;
}

/**
 * @param {string} text
 * @param {string} [title]
 * @returns {Promise<Uint8Array>}
 */
export async function textToPdf(text, title = '') {
  const [, probe] = canvas(1, 1);
  probe.font = TEXT.body;
  const lines = textLines(String(text ?? ''), String(title ?? ''), (s) => probe.measureText(s).width);

  const pdf = await PDFDocument.create();
  for (let first = 0; first < lines.length; first += TEXT.perPage) {
    const [c, g] = canvas(TEXT.canvasW, TEXT.canvasH);
    g.scale(TEXT.scale, TEXT.scale);
    g.textBaseline = 'top';
    lines.slice(first, first + TEXT.perPage).forEach((line, i) => {
      g.font = line.heading ? TEXT.heading : TEXT.body;
      g.fillStyle = line.heading ? '#0f172a' : '#1f2937';
      g.fillText(line.text, TEXT.left, TEXT.top + i * TEXT.step);
    });
    await addCanvasPage(pdf, c, [A4_W, A4_H], { x: 0, y: 0, width: A4_W, height: A4_H });
  }
  return pdf.save();
}

// ---- table

const GRID = {
  rowH: 24, minColW: 64, maxColW: 260, measureRows: 300, maxCols: 26,
  margin: 28, landscapeOver: 540, titleBand: 26,
  cellFont: (bold) => `${bold ? 700 : 400} 12px "Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif`,
  titleFont: '700 14px "Microsoft JhengHei", "PingFang TC", sans-serif',
};

const NO_FILL = new Set(['transparent', 'rgba(0, 0, 0, 0)']);

function cellRecord(td) {
  const style = getComputedStyle(td);
  const weight = style.fontWeight;
  const inlineAlign = td.style.textAlign;
  const computedAlign = style.textAlign;
  return {
    text: td.textContent || '',
    bold: weight === 'bold' || Number(weight) >= 600,
    align: inlineAlign || (computedAlign === 'right' || computedAlign === 'center' ? computedAlign : 'left'),
    bg: td.style.backgroundColor || '',
    color: td.style.color || '#111827',
    colSpan: Math.max(1, td.colSpan || 1),
    rowSpan: Math.max(1, td.rowSpan || 1),
  };
}

/**
 * The visible body rows as a grid: `cells[r][c]` is the record whose box
 * starts there, `covered[r][c]` the record whose merged box covers that
 * place. A merged cell is given once, with its spans, and the cells it
 * covers are left out of the markup, so later cells shift right past it.
 */
function readGrid(table) {
  const body = table && table.tBodies && table.tBodies[0];
  const trs = body ? [...body.rows].filter((tr) => tr.style.display !== 'none') : [];
  const cells = trs.map(() => []);
  const covered = trs.map(() => []);
  trs.forEach((tr, r) => {
    let c = 0;
    for (const td of tr.cells) {
      if (td.tagName !== 'TD') continue;
      while (covered[r][c]) c += 1;
      const cell = { ...cellRecord(td), row: r, col: c };
      cells[r][c] = cell;
      for (let dr = 0; dr < cell.rowSpan && r + dr < trs.length; dr += 1) {
        for (let dc = 0; dc < cell.colSpan; dc += 1) {
          if (dr || dc) covered[r + dr][c + dc] = cell;
        }
      }
      c += cell.colSpan;
    }
  });
  return { cells, covered, count: trs.length };
}

/**
 * @param {HTMLTableElement|null} table  a table of the page (computed styles are read)
 * @param {{usedRows?: number, usedCols?: number, title?: string}} [options]
 * @returns {Promise<Uint8Array>}
 */
export async function tableToPdf(table, options) {
  const { usedRows = 0, usedCols = 0, title = '' } = options || {};
  const { cells, covered, count } = readGrid(table);

  let lastRow = 0;
  let colsInUse = 0;
  cells.forEach((row, r) => {
    for (const cell of row) {
      if (cell && (cell.text.trim() || cell.bg)) {
        lastRow = Math.max(lastRow, r + cell.rowSpan);
        colsInUse = Math.max(colsInUse, cell.col + cell.colSpan);
      }
    }
  });
  const rowCount = Math.max(1, Math.min(Math.max(lastRow, usedRows || 0), count));
  const colCount = Math.max(1, Math.min(GRID.maxCols, Math.max(colsInUse, usedCols || 0)));

  const [, probe] = canvas(1, 1);
  probe.font = GRID.cellFont(false);
  const widths = [];
  for (let c = 0; c < colCount; c += 1) {
    let w = GRID.minColW;
    for (let r = 0; r < Math.min(GRID.measureRows, count); r += 1) {
      const cell = cells[r][c];
      if (cell && cell.colSpan === 1) w = Math.max(w, Math.min(GRID.maxColW, probe.measureText(cell.text).width + 18));
    }
    widths.push(Math.ceil(w));
  }
  const lefts = [0];
  for (const w of widths) lefts.push(lefts[lefts.length - 1] + w);
  const total = lefts[colCount];

  const landscape = total > GRID.landscapeOver;
  const size = landscape ? [A4_H, A4_W] : [A4_W, A4_H];
  const boxW = size[0] - 2 * GRID.margin;
  const boxH = size[1] - 2 * GRID.margin;
  const scale = Math.min(1, boxW / Math.max(1, total));
  const band = title ? GRID.titleBand : 0;
  const perPage = Math.max(1, Math.floor((boxH / scale - band) / GRID.rowH));

  const pdf = await PDFDocument.create();
  for (let first = 0; first < rowCount; first += perPage) {
    const last = Math.min(rowCount, first + perPage);
    const [c, g] = canvas(Math.ceil(boxW * 2), Math.ceil(boxH * 2));
    g.scale(2 * scale, 2 * scale);
    let top = 0;
    if (first === 0 && title) {
      g.font = GRID.titleFont;
      g.fillStyle = '#0f172a';
      g.textBaseline = 'middle';
      g.fillText(title, 2, 12);
      top = GRID.titleBand;
    }
    for (let r = first; r < last; r += 1) {
      const y = top + (r - first) * GRID.rowH;
      for (let col = 0; col < colCount; col += 1) {
        const cell = cells[r]?.[col];
        if (cell) {
          const spanC = Math.min(cell.colSpan, colCount - col);
          const spanR = Math.min(cell.rowSpan, last - r);
          drawCell(g, cell, lefts[col], y, lefts[col + spanC] - lefts[col], spanR * GRID.rowH);
        } else if (!covered[r]?.[col] || covered[r][col].row < first) {
          // an empty place, or the rest of a merged box begun on an earlier page
          drawCell(g, null, lefts[col], y, widths[col], GRID.rowH);
        }
      }
    }
    await addCanvasPage(pdf, c, size, { x: GRID.margin, y: GRID.margin, width: boxW, height: boxH });
  }
  return pdf.save();
}

function drawCell(g, cell, x, y, w, h) {
  const bg = cell ? cell.bg : '';
  if (bg && !NO_FILL.has(bg)) {
    g.fillStyle = bg;
    g.fillRect(x, y, w, h);
  }
  g.strokeStyle = '#cbd5e1';
  g.lineWidth = 0.8;
  g.strokeRect(x, y, w, h);
  if (!cell || !cell.text) return;
  g.save();
  g.beginPath();
  g.rect(x + 3, y, w - 6, h);
  g.clip();
  g.fillStyle = bg ? cell.color : '#111827';
  g.font = GRID.cellFont(cell.bold);
  g.textBaseline = 'middle';
  const mid = y + (cell.rowSpan > 1 ? h / 2 : GRID.rowH / 2);
  if (cell.align === 'right') {
    g.textAlign = 'right';
    g.fillText(cell.text, x + w - 5, mid);
  } else if (cell.align === 'center') {
    g.textAlign = 'center';
    g.fillText(cell.text, x + w / 2, mid);
  } else {
    g.textAlign = 'left';
    g.fillText(cell.text, x + 5, mid);
  }
  g.restore();
}
