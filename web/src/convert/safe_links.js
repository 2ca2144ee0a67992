// Links that come from documents or from the user may point anywhere. The
// page can read and write the user's files, so a link is only left
// clickable when it leaves the page for the web or a mail program, or
// jumps inside the document. Everything else (javascript:, data:, file:,
// relative paths that would navigate the program itself) loses its target
// and stays as plain text.

/** True for http, https, mailto and in-document (#) addresses. */
export function isSafeHref(href) {
  // Browsers drop ASCII whitespace and controls inside a scheme ("java\tscript:").
  const v = String(href ?? '').replace(/[\u0000-\u0020\u007f]/g, '');
  return /^(?:https?:|mailto:|#)/i.test(v);
}

/** Removes the target of every unsafe link under `root`, in place. */
export function disarmLinks(root) {
  for (const a of root.querySelectorAll('a[href], area[href]')) {
    if (!isSafeHref(a.getAttribute('href'))) a.removeAttribute('href');
  }
  return root;
}

/**
 * The same fragment with its unsafe links disarmed. Parsed in a document
 * of its own, so nothing in the markup loads or runs on the way.
 */
export function disarmLinksInHtml(html) {
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = String(html ?? '');
  if (!box.querySelector('a[href], area[href]')) return String(html ?? '');
  return disarmLinks(box).innerHTML;
}
