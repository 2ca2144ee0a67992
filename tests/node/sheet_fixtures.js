// Genuine workbooks for the spreadsheet tests: written by python3-openpyxl
// (tests/fixtures/workbooks.py), converted by LibreOffice and Gnumeric, and
// read back by LibreOffice as CSV "as shown" for comparison.
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const PYTHON = '/usr/bin/python3';
const MAKER = join(ROOT, 'tests/fixtures/workbooks.py');
const SOFFICE = '/usr/bin/soffice';
const SSCONVERT = '/usr/bin/ssconvert';
// Field separator, text delimiter, UTF-8, first line 1, no column types,
// language, quote only where needed, detect special numbers, "as shown",
// no formulas, no trailing spaces, every sheet into a file of its own.
const CSV_FILTER = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1';

function need(path, what) {
  if (!existsSync(path)) throw new Error(`${what} is missing: bash scripts/setup.sh installs it`);
}

/** A folder of workbooks for one test file; `close()` removes it. */
export function workbookDir() {
  const dir = mkdtempSync(join(tmpdir(), 'orv-sheet-'));
  let runs = 0;
  // a profile of its own for each run, so that conversions can run side by side
  const soffice = async (args) => {
    need(SOFFICE, 'LibreOffice Calc');
    const profile = `-env:UserInstallation=file://${join(dir, `lo-profile-${(runs += 1)}`)}`;
    await promisify(execFile)(SOFFICE, [profile, '--headless', ...args], { timeout: 600_000 });
  };
  return {
    dir,
    /** Writes `name` of the given kind (see workbooks.py) and answers its path. */
    make(kind, name, ...extra) {
      need(PYTHON, 'python3');
      const path = join(dir, name);
      execFileSync(PYTHON, [MAKER, kind, path, ...extra.map(String)], { stdio: ['ignore', 'ignore', 'pipe'] });
      return path;
    },
    /** LibreOffice's conversion of each file to `format`; answers the new paths. */
    async libreOffice(format, files, outName = (f) => f) {
      const out = join(dir, `lo-${format}-${Math.random().toString(36).slice(2)}`);
      mkdirSync(out);
      await soffice(['--convert-to', format, '--outdir', out, ...files]);
      return files.map((f) => {
        const base = basename(f).replace(/\.[^.]+$/, '');
        const made = join(out, `${base}.${format}`);
        const target = join(dir, outName(`${base}.${format}`));
        copyFileSync(made, target);
        return target;
      });
    },
    /** Gnumeric's conversion of one file. */
    gnumeric(from, to) {
      need(SSCONVERT, 'Gnumeric (ssconvert)');
      execFileSync(SSCONVERT, [from, join(dir, to)], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 300_000 });
      return join(dir, to);
    },
    /**
     * LibreOffice's CSV of every sheet of each file, as shown.
     * @returns {Promise<Map<string, Map<string, string[][]>>>}  file path → sheet name → rows of fields
     */
    async csvSheets(files) {
      const out = join(dir, `csv-${Math.random().toString(36).slice(2)}`);
      mkdirSync(out);
      await soffice(['--convert-to', CSV_FILTER, '--outdir', out, ...files]);
      const made = readdirSync(out);
      const result = new Map();
      for (const f of files) {
        const base = basename(f).replace(/\.[^.]+$/, '');
        const sheets = new Map();
        for (const m of made) {
          if (!m.startsWith(base + '-') || !m.endsWith('.csv')) continue;
          sheets.set(m.slice(base.length + 1, -4), parseCsv(readFileSync(join(out, m), 'utf8')));
        }
        result.set(f, sheets);
      }
      return result;
    },
    close() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Rows of fields of a comma-separated text with double-quoted fields. */
export function parseCsv(text) {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i += 1; } else if (ch === '"') quoted = false; else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') { row.push(field); field = ''; } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i += 1;
      row.push(field); rows.push(row); row = []; field = '';
    } else field += ch;
  }
  if (field !== '' || row.length) { row.push(field); rows.push(row); }
  return rows;
}

/** Equal as texts, or as plain numbers within 1e-9 (relative for large ones). */
export function sameText(got, want) {
  if (got === want) return true;
  const a = Number(got);
  const b = Number(want);
  if (got.trim() === '' || want.trim() === '' || !Number.isFinite(a) || !Number.isFinite(b)) return false;
  return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
}
