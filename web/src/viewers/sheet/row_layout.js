// Vertical positions of the grid's rows: every row has the default height
// except the few that the sheet sizes or hides, so a position is the default
// arithmetic corrected by the sum of the exceptions above it.

export class RowLayout {
  /**
   * @param {number} totalRows
   * @param {number} defRowH  pixels
   * @param {Map<number, number>} heights  row → pixels, for rows that differ (0 for hidden)
   */
  constructor(totalRows, defRowH, heights) {
    this.totalRows = totalRows;
    this.defRowH = defRowH;
    this.rows = [...heights.keys()].filter((r) => r >= 1 && r <= totalRows).sort((a, b) => a - b);
    this.heightOf = heights;
    // delta[i]: extra pixels of the exceptions before rows[i]
    this.delta = [];
    let sum = 0;
    for (const r of this.rows) {
      this.delta.push(sum);
      sum += heights.get(r) - defRowH;
    }
    this.totalDelta = sum;
  }

  /**
   * The layout after `count` rows were inserted (> 0) or deleted (< 0) at
   * `at`, for `totalRows` rows; `measure` (row) answers the height of an
   * inserted row as the constructor takes it (undefined: the default).
   */
  moved(at, count, totalRows, measure) {
    const heights = new Map();
    for (const [r, h] of this.heightOf) {
      if (r < at) heights.set(r, h);
      else if (count > 0 || r >= at - count) heights.set(r + count, h);
    }
    for (let r = at; r < at + count; r += 1) {
      const h = measure(r);
      if (h !== undefined) heights.set(r, h);
    }
    return new RowLayout(totalRows, this.defRowH, heights);
  }

  height(r) {
    const h = this.heightOf.get(r);
    return h === undefined ? this.defRowH : h;
  }

  /** Number of exceptions in rows below r (1-based rows before r). */
  #before(r) {
    let lo = 0;
    let hi = this.rows.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.rows[mid] < r) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** Top of row r from the top of row 1, in pixels. */
  top(r) {
    const i = this.#before(r);
    const extra = i < this.rows.length ? this.delta[i] : this.totalDelta;
    return (r - 1) * this.defRowH + extra;
  }

  /** Height of rows 1 to totalRows. */
  total() {
    return this.top(this.totalRows + 1);
  }

  /** The row that covers pixel y (clamped to 1..totalRows). */
  rowAt(y) {
    let lo = 1;
    let hi = this.totalRows;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.top(mid) <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
