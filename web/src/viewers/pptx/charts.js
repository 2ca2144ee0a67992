// pptx-preview keeps the charts of every previewer in the page in one
// list and disposes all of them whenever any previewer starts a preview
// or is destroyed: opening or closing one presentation would blank the
// charts of every other one still open. A disposed chart only loses its
// drawing, so the drawing is put back as it was, now a still picture.

const CHART_BOX = '[_echarts_instance_]';

/** Takes back one change of the tree: what it added goes, what it removed returns in its place. */
function undo(record) {
  for (const node of record.addedNodes) node.remove();
  const { target, nextSibling, previousSibling } = record;
  const removed = [...record.removedNodes];
  if (nextSibling && nextSibling.parentNode === target) nextSibling.before(...removed);
  else if (previousSibling && previousSibling.parentNode === target) previousSibling.after(...removed);
  else target.append(...removed);
}

const drawn = (box) => [...box.querySelectorAll('svg')].some((svg) => svg.childElementCount > 0);

/**
 * Keeps the chart drawings under `root` when the library disposes them.
 * @returns {() => void} stops keeping them (before the viewer's own clean-up)
 */
export function keepCharts(root) {
  const observer = new MutationObserver((records) => {
    // Backwards, so that parts taken out with their box are back in it
    // before the changes made inside them are taken back.
    const disposed = new Map();
    for (let i = records.length - 1; i >= 0; i -= 1) {
      const r = records[i];
      const box = r.target.closest?.(CHART_BOX);
      if (!box || !root.contains(box)) continue;
      // A chart whose last change took something away and that shows nothing now was disposed.
      if (!disposed.has(box)) disposed.set(box, r.removedNodes.length > 0 && !drawn(box));
      if (disposed.get(box)) undo(r);
    }
    observer.takeRecords(); // the changes made here
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}
