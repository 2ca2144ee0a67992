// The slide texts of a PowerPoint 97-2003 presentation. The `PowerPoint
// Document` stream is a sequence of records (8-byte header: version and
// instance, type, length); containers hold further records. A save
// appends the records it changed, a persist directory of where each object
// now lives and a user-edit record pointing back at the previous one; the
// `Current User` stream points at the last user edit. The slides of the
// last save are read through that chain; a file whose chain cannot be
// followed is read by walking every record in file order.

import { openCompoundFile, readU16LE, readU32LE, streamBytes } from './compound_file.js';
import { decodeUtf16le, decodeWindows1252 } from './text_decode.js';

/** @typedef {{texts: string[]}} SlideText */

const RT_DOCUMENT = 1000;
const RT_SLIDE = 1006;
const RT_NOTES = 1008;
const RT_SLIDE_PERSIST_ATOM = 1011;
const RT_MAIN_MASTER = 1016;
const RT_TEXT_CHARS_ATOM = 4000;
const RT_TEXT_BYTES_ATOM = 4008;
const RT_HANDOUT = 4041;
const RT_SLIDE_LIST_WITH_TEXT = 4080;
const RT_USER_EDIT_ATOM = 4085;
const RT_CURRENT_USER_ATOM = 4086;
const RT_PERSIST_DIRECTORY_ATOM = 6002;
const RT_CRYPT_SESSION_CONTAINER = 12052;
const SKIPPED = new Set([RT_MAIN_MASTER, RT_NOTES, RT_HANDOUT]);
const SLIDE_LIST = 0; // the instance of the slide list that lists the slides (1: masters, 2: notes)

const ENCRYPTED_TOKEN = 0xf3d1c4df;
const USER_EDIT_PLAIN_LENGTH = 28; // longer: an encryption session follows
const ENCRYPTED = '此簡報受密碼保護（已加密），無法開啟';

function header(s, at) {
  const verInstance = readU16LE(s, at);
  return {
    container: (verInstance & 0x0f) === 0x0f,
    instance: verInstance >> 4,
    type: readU16LE(s, at + 2),
    length: readU32LE(s, at + 4),
  };
}

/** The text of a text atom's body, line breaks as line feeds, trimmed; null for other records. */
function atomText(s, type, start, end) {
  if (type !== RT_TEXT_CHARS_ATOM && type !== RT_TEXT_BYTES_ATOM) return null;
  const body = s.subarray(start, end);
  const text = (type === RT_TEXT_CHARS_ATOM ? decodeUtf16le : decodeWindows1252)(body);
  return text.replace(/[\r\v]/g, '\n').trim();
}

/**
 * Calls `visit(header, bodyStart, bodyEnd)` for each record from `from` to
 * `to`; a body that runs past `to` is cut there and ends the range.
 */
function eachRecord(s, from, to, visit) {
  for (let at = from; at + 8 <= to; ) {
    const h = header(s, at);
    const bodyStart = at + 8;
    visit(h, bodyStart, Math.min(bodyStart + h.length, to));
    at = bodyStart + h.length;
  }
}

/** Both collections from every record in file order: every copy of every slide. */
function walkStream(s) {
  const list = [];
  const containers = [];
  let current = null;
  let sawDocument = false;
  const walk = (from, to, inList) =>
    eachRecord(s, from, to, (h, start, end) => {
      if (h.type === RT_CRYPT_SESSION_CONTAINER) throw new Error(ENCRYPTED);
      if (h.container) {
        if (SKIPPED.has(h.type)) return;
        if (h.type === RT_DOCUMENT) sawDocument = true;
        if (h.type === RT_SLIDE_LIST_WITH_TEXT) {
          if (h.instance === SLIDE_LIST) walk(start, end, true);
        } else if (h.type === RT_SLIDE) {
          current = { texts: [] };
          containers.push(current);
          walk(start, end, false);
          current = null;
        } else walk(start, end, inList);
        return;
      }
      if (h.type === RT_SLIDE_PERSIST_ATOM && inList) {
        list.push({ texts: [] });
        return;
      }
      const text = atomText(s, h.type, start, end);
      if (!text) return;
      if (inList && list.length) list[list.length - 1].texts.push(text);
      else if (current) current.texts.push(text);
    });
  walk(0, s.length, false);
  return { list, containers, readable: sawDocument };
}

/** Every text atom under the record at `at`, in order, leaving out the skipped containers. */
function textsUnder(s, at) {
  const h = header(s, at);
  const texts = [];
  const walk = (from, to) =>
    eachRecord(s, from, to, (inner, start, end) => {
      if (inner.container) {
        if (!SKIPPED.has(inner.type)) walk(start, end);
        return;
      }
      const text = atomText(s, inner.type, start, end);
      if (text) texts.push(text);
    });
  walk(at + 8, Math.min(at + 8 + h.length, s.length));
  return texts;
}

/**
 * Where each persistent object of the last save lives: the persist
 * directories of the user-edit chain, newest first, the newest entry of an
 * object winning. Null when the chain cannot be followed.
 */
function lastSave(s, currentUser) {
  if (!currentUser || currentUser.length < 20) return null;
  const cu = header(currentUser, 0);
  if (cu.type !== RT_CURRENT_USER_ATOM) return null;
  if (readU32LE(currentUser, 12) === ENCRYPTED_TOKEN) throw new Error(ENCRYPTED);

  const objects = new Map();
  const seen = new Set();
  let documentRef = null;
  let cryptRef = null;
  for (let edit = readU32LE(currentUser, 16); !seen.has(edit); ) {
    seen.add(edit);
    if (edit + 8 + USER_EDIT_PLAIN_LENGTH > s.length) return null;
    const h = header(s, edit);
    if (h.type !== RT_USER_EDIT_ATOM || h.container || h.length < USER_EDIT_PLAIN_LENGTH) return null;
    const body = edit + 8;
    if (documentRef === null) {
      documentRef = readU32LE(s, body + 16);
      if (h.length > USER_EDIT_PLAIN_LENGTH) cryptRef = readU32LE(s, body + USER_EDIT_PLAIN_LENGTH);
    }
    const directory = readU32LE(s, body + 12);
    const d = header(s, directory);
    if (d.type !== RT_PERSIST_DIRECTORY_ATOM || directory + 8 + d.length > s.length) return null;
    for (let at = directory + 8, end = at + d.length; at + 4 <= end; ) {
      const entry = readU32LE(s, at);
      const first = entry & 0xfffff;
      const count = Math.floor(entry / 0x100000);
      for (let i = 0; i < count && at + 8 + 4 * i <= end; i++) {
        if (!objects.has(first + i)) objects.set(first + i, readU32LE(s, at + 4 + 4 * i));
      }
      at += 4 + 4 * count;
    }
    const previous = readU32LE(s, body + 8);
    if (previous === 0) break;
    edit = previous;
  }
  const cryptAt = cryptRef === null ? undefined : objects.get(cryptRef);
  if (cryptAt !== undefined && header(s, cryptAt).type === RT_CRYPT_SESSION_CONTAINER) throw new Error(ENCRYPTED);
  return { objects, documentRef };
}

/** The slides of the last save: the document's slide list and each listed slide's own container. */
function slidesOfLastSave(s, currentUser) {
  const save = lastSave(s, currentUser);
  if (!save) return null;
  const docAt = save.objects.get(save.documentRef);
  if (docAt === undefined || docAt + 8 > s.length) return null;
  const doc = header(s, docAt);
  if (doc.type !== RT_DOCUMENT || !doc.container) return null;

  const list = [];
  const refs = [];
  eachRecord(s, docAt + 8, Math.min(docAt + 8 + doc.length, s.length), (h, start, end) => {
    if (h.type !== RT_SLIDE_LIST_WITH_TEXT || h.instance !== SLIDE_LIST) return;
    eachRecord(s, start, end, (inner, innerStart, innerEnd) => {
      if (inner.type === RT_SLIDE_PERSIST_ATOM) {
        list.push({ texts: [] });
        refs.push(readU32LE(s, innerStart));
        return;
      }
      const text = atomText(s, inner.type, innerStart, innerEnd);
      if (text && list.length) list[list.length - 1].texts.push(text);
    });
  });

  const containers = [];
  for (const ref of refs) {
    const at = save.objects.get(ref);
    if (at === undefined || at + 8 > s.length) return null;
    const h = header(s, at);
    if (h.type !== RT_SLIDE || !h.container) return null;
    containers.push({ texts: textsUnder(s, at) });
  }
  return { list, containers };
}

const amount = (slides) => slides.reduce((sum, slide) => sum + slide.texts.join('').length, 0);

/**
 * The slides of the presentation, each with its texts in order.
 * @param {ArrayBuffer|Uint8Array} data
 * @returns {SlideText[]}
 */
export function pptSlides(data) {
  const cfb = openCompoundFile(data);
  const s = streamBytes(cfb, 'PowerPoint Document');
  if (!s) throw new Error('找不到 PowerPoint Document 資料流（可能不是 PowerPoint 檔或已加密）');
  if (streamBytes(cfb, 'EncryptedSummary')) throw new Error(ENCRYPTED);
  let found = slidesOfLastSave(s, streamBytes(cfb, 'Current User'));
  if (!found) {
    const walked = walkStream(s);
    if (!walked.readable) throw new Error('無法解析簡報內容（檔案可能已損毀）');
    found = walked;
  }
  // Slide texts sit in the list (outline text) or in the slides' own shapes; the richer source wins.
  return amount(found.containers) > amount(found.list) ? found.containers : found.list;
}

/** The plain text of all slides, each under its number. */
export function slidesPlainText(slides) {
  return slides.map((slide, i) => `── 投影片 ${i + 1} ──\n${slide.texts.join('\n')}`).join('\n\n');
}
