// The real page's skeleton, taken from web/index.html so that the two never
// drift apart; its scripts are left out (the test page loads the shell itself).
import indexHtml from '../../web/index.html?raw';

const parsed = new DOMParser().parseFromString(indexHtml, 'text/html');
for (const script of parsed.body.querySelectorAll('script')) script.remove();
document.body.replaceChildren(...[...parsed.body.childNodes].map((n) => document.importNode(n, true)));
