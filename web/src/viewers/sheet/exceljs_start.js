// ExcelJS on the page, started a few of its modules at a time. The build
// leaves the library's bundle to answer its module loader (see
// vite.config.js); every import of 'exceljs' on the page gets this module,
// which runs the bundle's modules in the order the entry would reach them,
// dependencies first, with a frame between slices, and answers the entry's
// exports. Workers get the bundle as published.
import load from 'exceljs/dist/exceljs.min.js';

// main-thread time of one slice
const SLICE_MS = 30;

// a page draws a frame between slices; a hidden page or a worker only lets other tasks run
const pause = () => new Promise((done) => {
  if (typeof document === 'undefined' || document.visibilityState === 'hidden') setTimeout(done, 0);
  else requestAnimationFrame(() => setTimeout(done, 0));
});

/**
 * The modules below `entry`, each after those it requires; the modules of
 * a cycle are left to the first of them that the entry reaches, which
 * runs them as the bundle would.
 * @param {Record<string, [Function, Record<string, number>]>} modules
 * @param {number} entry
 * @returns {number[]}
 */
function runOrder(modules, entry) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const order = [];
  let next = 0;
  // iterative Tarjan: components come out dependencies first
  const visit = (root) => {
    const work = [[root, Object.values(modules[root][1]).filter((d) => modules[d]), 0]];
    index.set(root, next);
    low.set(root, next);
    next += 1;
    stack.push(root);
    onStack.add(root);
    while (work.length) {
      const top = work[work.length - 1];
      const [id, deps] = top;
      if (top[2] < deps.length) {
        const dep = deps[top[2]];
        top[2] += 1;
        if (!index.has(dep)) {
          index.set(dep, next);
          low.set(dep, next);
          next += 1;
          stack.push(dep);
          onStack.add(dep);
          work.push([dep, Object.values(modules[dep][1]).filter((d) => modules[d]), 0]);
        } else if (onStack.has(dep)) {
          low.set(id, Math.min(low.get(id), index.get(dep)));
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(id)));
      }
      if (low.get(id) === index.get(id)) {
        for (let member = stack.pop(); ; member = stack.pop()) {
          onStack.delete(member);
          if (member === id) break;
        }
        order.push(id);
      }
    }
  };
  visit(entry);
  return order;
}

let until = performance.now() + SLICE_MS;
for (const id of runOrder(load.modules, load.entry)) {
  try {
    load(id);
  } catch {
    // one the entry reaches only on some paths: it fails there, when it is asked for
    delete load.cache[id];
  }
  if (performance.now() > until) {
    await pause();
    until = performance.now() + SLICE_MS;
  }
}

export default load(load.entry);
