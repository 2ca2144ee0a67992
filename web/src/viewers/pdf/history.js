// The one command history of a PDF tab. Every change to the document is a
// command that knows its inverse; the history runs it, keeps it for undo and
// redo, and is the only one that empties itself. A page operation runs as
// the history's one exclusive task: while it runs no other command, undo or
// redo can slip in between its steps.

/**
 * @typedef {object} Command
 * @property {() => unknown} apply  makes the change (may be asynchronous only for exclusive commands)
 * @property {() => unknown} revert  takes it back exactly
 */

/** Undo steps kept; older ones are dropped. */
export const UNDO_LIMIT = 100;

export class CommandHistory {
  /**
   * @param {object} options
   * @param {() => void} options.changed  told after every command, undo and redo (the document changed)
   * @param {number} [options.limit]
   */
  constructor({ changed, limit = UNDO_LIMIT }) {
    this.changed = changed;
    this.limit = limit;
    /** @type {Command[]} */
    this.undoStack = [];
    /** @type {Command[]} */
    this.redoStack = [];
    /** The exclusive task running, or null, and the promise of its work. */
    this.task = null;
    this.running = Promise.resolve();
  }

  /** Resolves when no exclusive task runs (a save waits for the page operation under way). */
  async settled() {
    while (this.task) await this.running.catch(() => {});
  }

  /** True while an exclusive task runs: nothing else may change the document. */
  get locked() {
    return this.task !== null;
  }

  /**
   * Applies a command and keeps it for undo; the redo steps are gone.
   * @param {Command} command
   * @returns {boolean} false when refused (an exclusive task runs)
   */
  run(command) {
    if (this.locked) return false;
    command.apply();
    this.push(command);
    return true;
  }

  /** Keeps a command whose change has already been made (a finished drag). */
  push(command) {
    if (this.locked) return false;
    this.undoStack.push(command);
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
    this.changed();
    return true;
  }

  undo() {
    if (this.locked || !this.undoStack.length) return false;
    const command = this.undoStack.pop();
    command.revert();
    this.redoStack.push(command);
    this.changed();
    return true;
  }

  redo() {
    if (this.locked || !this.redoStack.length) return false;
    const command = this.redoStack.pop();
    command.apply();
    this.undoStack.push(command);
    this.changed();
    return true;
  }

  clear() {
    this.undoStack = [];
    this.redoStack = [];
  }

  /**
   * Runs a command that rewrites the whole document (a page operation) on
   * its own: nothing else runs meanwhile, a failure reverts it, and success
   * empties the history, whose steps referred to the document before.
   * @param {Command} command  `apply` may be asynchronous
   * @returns {Promise<boolean>} false when another exclusive task was running
   */
  async exclusive(command) {
    if (this.locked) return false;
    this.task = command;
    const work = (async () => {
      try {
        await command.apply();
      } catch (err) {
        await command.revert();
        throw err;
      }
    })();
    this.running = work;
    try {
      await work;
      this.clear();
      this.changed();
      return true;
    } finally {
      this.task = null;
    }
  }
}
