// Page start-up: theme, toolbar and listeners first, then the documents that
// the host holds for this window (or, in a browser, the `open` addresses).

//
// The shell's modules import one way: kit and native at the bottom, then
// workspace, then kinds and lifecycle, then toolbar, home and about. What a
// lower module must start in a higher one it asks through the hooks that
// are connected here.

import { isDesktop, basename, takeOpenFiles, listenEvent, installCloseGuard } from './shell/native.js';
import { toast, markTime, errorText, setLoading } from './shell/kit.js';
import { workspace, renderWorkspace, setLayout, installWorkspaceEvents, connectWorkspace, LAYOUTS } from './shell/workspace.js';
import { badgeFor } from './shell/kinds.js';
import {
  loadDocument, openPath, openViaDialog, newDocument, closeTab, closeGuard, startDrops, connectLifecycle,
  preloadDocuments,
} from './shell/lifecycle.js';
import { setTheme, themeLabel, installToolbar, installShortcuts } from './shell/toolbar.js';
import { welcomePage, addRecent, removeRecent } from './shell/home.js';
import { assocBanner } from './shell/about.js';
import { libraryDetail } from './lib/sniff.js';

connectWorkspace({
  badgeFor, themeLabel, homePage: welcomePage, afterHome: assocBanner, closeTab, openViaDialog, newDocument,
});
connectLifecycle({ addRecent, removeRecent });

function logged(promise) {
  promise.catch((e) => console.error(e));
}

/** A document's name from its address: the last step of its path, decoded, without query or fragment. */
function addressName(address) {
  let step;
  try {
    step = basename(new URL(address, location.href).pathname);
  } catch {
    return basename(address);
  }
  try {
    return decodeURIComponent(step);
  } catch {
    return step;  // a lone "%" stays as written
  }
}

async function openStartupDocuments() {
  const paths = await takeOpenFiles();
  markTime('open-files');
  // The loading layer comes with the frame's first paint, not a round trip later.
  if (paths.length) setLoading(true, `正在開啟 ${basename(paths[0])}…`);
  if (frame) frame.style.visibility = '';
  const query = new URLSearchParams(location.search);
  const addresses = query.getAll('open');
  const layout = query.get('layout');

  // With files to open the loading layer shows at once; the home page would
  // be laid out and drawn for nothing before the first document's tab.
  if (!paths.length) renderWorkspace();

  if (paths.length) {
    preloadDocuments(paths);
    for (const path of paths) await openPath(path, {}, { handedOver: true });
    // a path that was not read (a sample, an unknown kind) leaves the layer up
    setLoading(false);
    if (!workspace.tabs.length) renderWorkspace();
  } else if (!isDesktop && addresses.length) {
    preloadDocuments(addresses.map(addressName));
    const startEditing = query.has('edit');
    for (const address of addresses) {
      const name = addressName(address);
      let data;
      let failure = null;
      try {
        // an error status is no refusal: its body goes to the viewer, which says what it is
        data = await (await fetch(address)).arrayBuffer();
      } catch (e) {
        console.error(e);
        failure = `無法取得這個位址的內容。（細節：${libraryDetail(errorText(e))}）`;
      }
      if (failure) {
        // One address that cannot be fetched leaves the others to open.
        toast(`無法開啟「${name}」：${failure}`, 'error', 6000);
        continue;
      }
      await loadDocument({ name, path: null, data }, { startEditing });
    }
  }

  if (LAYOUTS.includes(layout) && workspace.tabs.length) setLayout(layout);
}

// The frame shows together with what it frames: painted alone while the
// host answers, it would hold that answer up.
const frame = document.getElementById('app');
if (frame) frame.style.visibility = 'hidden';

// Loading the toolbar module has put the theme on the root element already.
installToolbar();
installWorkspaceEvents();
installShortcuts();

logged(startDrops());
logged(installCloseGuard(closeGuard));
logged(listenEvent('open-file', (path) => {
  if (typeof path === 'string' && path) openPath(path, {}, { handedOver: true });
}));

logged(openStartupDocuments());
window.__orvantile = { W: workspace, loadDocument, closeTab, setLayout, setTheme };
