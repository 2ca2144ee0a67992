// The document of one PDF tab: its bytes (without the marks), the password
// that opened it, its pages' count and rotations, and the marks. Only
// commands change it (see history.js and the mark commands below), so undo
// and redo stay exact.
/**
 * What protects the file as it is on disk: `password` (an opening password),
 * `restricted` (encrypted with an owner password only: printing, copying or
 * changing may be limited), or null.
 * @typedef {'password'|'restricted'|null} FileProtection
 */

export class PdfDocumentModel {
  /** @param {Uint8Array} bytes */
  constructor(bytes) {
    /** The document without marks; never handed to the renderer itself. */
    this.bytes = bytes;
    /** The password that opened it, empty when none. */
    this.password = '';
    /** It was opened with a non-empty password. */
    this.wasEncrypted = false;
    /** @type {FileProtection} the protection of the file the bytes came from */
    this.protection = null;
    /** Whether `bytes` are still those of that file, as read. */
    this.asRead = true;
    this.pageCount = 0;
    /** Each page's rotation as shown, in degrees 0, 90, 180 or 270. */
    this.rotations = [];
    /** @type {import('./marks_model.js').PdfItem[]} in drawing order */
    this.items = [];
    this.nextId = 1;
  }

  /** @param {number[]} rotations  each page's, as the renderer shows it */
  setPages(rotations) {
    this.pageCount = rotations.length;
    this.rotations = rotations;
  }

  /** @param {number} id */
  findMark(id) {
    return this.items.find((item) => item.id === id) || null;
  }

  /** A new mark with a fresh id; not in the list until a command adds it. */
  newMark(fields) {
    return { ...fields, id: this.nextId++ };
  }

  /**
   * The state a page operation replaces, to put back when it fails. The
   * marks themselves are kept, not copies: the history's commands refer to
   * them, and the operation works on copies.
   */
  snapshot() {
    const { bytes, password, wasEncrypted, asRead, items } = this;
    return { bytes, password, wasEncrypted, asRead, items };
  }

  restore(state) {
    Object.assign(this, state);
  }

  /**
   * New bytes written by the program (a page operation or a save): they
   * carry no password of their own.
   */
  replaceBytes(bytes, items = this.items) {
    this.bytes = bytes;
    this.items = items;
    this.password = '';
    this.wasEncrypted = false;
    this.asRead = false;
  }

  /** The file on disk is now `bytes` (saved as PDF, marks included); the caller reads its protection again. */
  savedAs(bytes) {
    this.replaceBytes(bytes, []);
    this.protection = null;
    this.asRead = true;
  }
}

/** Adds `item` at `index` (the end by default); undo removes it. */
export function addMarkCommand(model, item, index = model.items.length) {
  return {
    apply: () => model.items.splice(index, 0, item),
    revert: () => {
      const at = model.items.indexOf(item);
      if (at >= 0) model.items.splice(at, 1);
    },
  };
}

/** Removes the mark; undo puts it back at its place in the drawing order. */
export function removeMarkCommand(model, item) {
  const index = model.items.indexOf(item);
  return {
    apply: () => {
      const at = model.items.indexOf(item);
      if (at >= 0) model.items.splice(at, 1);
    },
    revert: () => model.items.splice(Math.min(index, model.items.length), 0, item),
  };
}

/** Changes some of the mark's fields from `before` to `after`. */
export function changeMarkCommand(item, before, after) {
  return {
    apply: () => Object.assign(item, after),
    revert: () => Object.assign(item, before),
  };
}

/** The fields of `item` named in `fields`. */
export function pickFields(item, fields) {
  return Object.fromEntries(Object.keys(fields).map((key) => [key, item[key]]));
}
