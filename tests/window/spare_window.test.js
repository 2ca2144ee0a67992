// The program as a user starts it (no driver): the next window waits,
// hidden and loaded, for the next document from the desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, eventually } from './harness.js';
import { writePdf } from './fixtures.js';

let desktop;
let program;

before(async () => {
  desktop = await startDesktop();
  for (const name of ['one.pdf', 'two.pdf', 'three.pdf']) await writePdf(join(desktop.tmp, name), name);
});

after(async () => {
  await desktop?.close();
});

const titles = async () => (await desktop.windows()).map((w) => w.title).sort();
const webProcesses = () => desktop.processes(program.pid, 'WebKitWebProces');

test('a spare window loads hidden, takes the next document, and the one after it gets a new spare', async () => {
  // A web process for each window's page, so that each new spare shows as one.
  program = desktop.start([join(desktop.tmp, 'one.pdf')], { extraEnv: { ORVANTILE_WEB_PROCESSES: '8' } });
  await eventually(async () => (await titles()).join() === 'one.pdf - Orvantile', { timeout: 90_000, what: 'the first window' })
    .catch(async (e) => {
      e.message += ` (windows: ${JSON.stringify(await titles())}; exit: ${program.exitCode})`;
      throw e;
    });
  // After the page has drawn its document, a second web process starts for the spare; no window shows for it.
  await eventually(() => webProcesses() === 2, { timeout: 90_000, what: 'the spare window\'s web process' });
  assert.deepEqual(await titles(), ['one.pdf - Orvantile']);

  const second = await desktop.run([join(desktop.tmp, 'two.pdf')]);
  assert.equal(second.code, 0, second.output);
  // The launch ends once the program has taken the document: into the
  // spare, whose process it is, so no process started for it.
  assert.equal(webProcesses(), 2);
  await eventually(async () => (await titles()).join() === 'one.pdf - Orvantile,two.pdf - Orvantile', {
    timeout: 90_000, what: 'the spare window to show two.pdf',
  });
  await eventually(() => webProcesses() === 3, { timeout: 90_000, what: 'a new spare' });
  assert.equal((await desktop.windows()).length, 2);

  // A document that a window shows is brought up there, not in the spare.
  const again = await desktop.run([join(desktop.tmp, 'one.pdf')]);
  assert.equal(again.code, 0, again.output);
  const third = await desktop.run([join(desktop.tmp, 'three.pdf')]);
  assert.equal(third.code, 0, third.output);
  await eventually(async () => (await titles()).join() === 'one.pdf - Orvantile,three.pdf - Orvantile,two.pdf - Orvantile', {
    timeout: 90_000, what: 'the new spare to show three.pdf',
  });
  assert.equal(program.exitCode, null);
});

test('a document that the spare cannot show still brings its window up', async () => {
  // Shown once its page reports a document, which this page never does.
  await eventually(() => webProcesses() === 4, { timeout: 90_000, what: 'the spare after three.pdf' });
  writeFileSync(join(desktop.tmp, 'not-a.pdf'), 'plain text, no PDF\n');
  const launch = await desktop.run([join(desktop.tmp, 'not-a.pdf')]);
  assert.equal(launch.code, 0, launch.output);
  await eventually(async () => (await desktop.windows()).length === 4, { timeout: 90_000, what: 'the spare to show' });
  assert.deepEqual(await titles(), ['Orvantile', 'one.pdf - Orvantile', 'three.pdf - Orvantile', 'two.pdf - Orvantile']);
});

test('closing the last window the user sees ends the program, the hidden spare with it', async () => {
  await eventually(() => webProcesses() === 5, { timeout: 90_000, what: 'the spare after not-a.pdf' });
  for (const w of await desktop.windows()) await desktop.closeWindow(w.id);
  const ended = await Promise.race([program.ended, new Promise((ok) => setTimeout(() => ok(null), 30_000))]);
  assert.ok(ended, 'the program ended');
  assert.equal(ended.code, 0, ended.output);
});
