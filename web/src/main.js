// Page start-up: theme, toolbar and listeners first, then the documents that
// the host holds for this window (or, in a browser, the `open` addresses).

//
// The shell's modules import one way: kit and native at the bottom, then
// workspace, then kinds and lifecycle, then toolbar, home and about. What a
// lower module must start in a higher one it asks through the hooks that
// are connected here.

import { isDesktop, basename, takeOpenFiles, handedFile, listenEvent, installCloseGuard } from './shell/native.js';
import { toast, markTime, errorText, setLoading, afterPaint } from './shell/kit.js';
import { workspace, renderWorkspace, setLayout, installWorkspaceEvents, connectWorkspace, LAYOUTS } from './shell/workspace.js';
import { badgeFor, preloadViewers } from './shell/kinds.js';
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

// The host names the documents it holds for this window in the page's
// address (`?launch=a.pdf&launch=b.docx`, a bare `?launch` for none): the
// first paint shows the loading layer or the home page, and the documents'
// viewers load while the host is asked for the paths. Without it the page
// waits for the host's answer before it draws.
const query = new URLSearchParams(location.search);
const launched = isDesktop && query.has('launch') ? query.getAll('launch').filter(Boolean) : null;

async function openStartupDocuments() {
  const taken = await takeOpenFiles();
  const paths = taken.map((f) => f.path);
  markTime('open-files');
  // The loading layer comes with the frame's first paint, not a round trip later.
  if (paths.length) setLoading(true, `正在開啟 ${basename(paths[0])}…`);
  if (frame) frame.style.visibility = '';
  const addresses = query.getAll('open');
  const layout = query.get('layout');

  // With files to open the loading layer shows at once; the home page would
  // be laid out and drawn for nothing before the first document's tab.
  if (!paths.length && !(launched && !launched.length)) {
    setLoading(false);
    renderWorkspace();
  }

  if (paths.length) {
    preloadDocuments(paths);
    for (const { path, stamp } of taken) await openPath(path, {}, { handedOver: true, stamp });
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

  // A window that the host keeps hidden for the next document: the PDF
  // viewer (fetched, compiled and started, most of a PDF's way to the
  // screen) is loaded once the home page is drawn, so that a document
  // handed over here is only read and drawn.
  if (isDesktop && query.has('spare') && !workspace.tabs.length) {
    await afterPaint();
    preloadViewers(['pdf']);
  }
}

// The frame shows together with what it frames: painted alone while the
// host answers, it would hold that answer up. Where the address says what
// the host holds, that is drawn with the first paint.
const frame = document.getElementById('app');
if (frame && !launched) frame.style.visibility = 'hidden';
if (launched?.length) {
  preloadDocuments(launched);
  setLoading(true, `正在開啟 ${launched[0]}…`);
}

// Loading the toolbar module has put the theme on the root element already.
installToolbar();
installWorkspaceEvents();
installShortcuts();
if (launched && !launched.length) renderWorkspace();

logged(startDrops());
logged(installCloseGuard(closeGuard));
logged(listenEvent('open-file', (payload) => {
  const file = handedFile(payload);
  if (file?.path) openPath(file.path, {}, { handedOver: true, stamp: file.stamp });
}));

logged(openStartupDocuments());
window.__orvantile = { W: workspace, loadDocument, closeTab, setLayout, setTheme };
