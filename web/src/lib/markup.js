// Markup as HTML strings: escaping, and the parts of the viewers' tool bars.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Any value as inert HTML text (null and undefined give ''). */
export function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** The thin rule between groups of a tool bar. */
export const TOOLBAR_SEP = '<span class="sep"></span>';

/**
 * A tool bar button. `label` is markup of our own (icons, <b>B</b>); the
 * button is found by its `data-<kind>` attribute.
 * @param {string} kind  the data attribute's name, e.g. "act" or "cmd"
 * @param {string} name  its value
 * @param {string} label
 * @param {string} title  the tooltip
 * @param {string} [className]
 */
export function toolButton(kind, name, label, title, className = '') {
  const klass = className ? ` class="${esc(className)}"` : '';
  return `<button type="button"${klass} data-${kind}="${esc(name)}" title="${esc(title)}">${label}</button>`;
}

/**
 * The options of a select, from [value, text] pairs.
 * @param {Array<[string|number, string|number]>} rows
 */
export function selectOptions(rows) {
  return rows.map(([value, text]) => `<option value="${esc(value)}">${esc(text)}</option>`).join('');
}
