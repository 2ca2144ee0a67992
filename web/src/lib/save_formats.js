// What a viewer can be saved as, asked in one guarded way.

/**
 * The viewer's save list; empty when it has none or its answer fails (the
 * failure is logged: a broken list must not stop the tab bar or a save).
 * @param {{saveFormats?: () => Array<{ext: string, label: string}>}|null|undefined} viewer
 * @returns {Array<{ext: string, label: string}>}
 */
export function saveFormatsOf(viewer) {
  try {
    const list = viewer && typeof viewer.saveFormats === 'function' ? viewer.saveFormats() : [];
    return Array.isArray(list) ? list : [];
  } catch (e) {
    console.error(e);
    return [];
  }
}
