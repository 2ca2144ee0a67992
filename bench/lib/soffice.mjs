// LibreOffice converting a document to PDF, the peer that the page
// benchmarks measure themselves against.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { treeRss } from './measure.mjs';

/** One `soffice --headless --convert-to pdf`: wall time and the highest resident memory of its processes. */
export function sofficeToPdf(doc, outDir, profile) {
  return new Promise((ok, fail) => {
    const t0 = process.hrtime.bigint();
    const child = spawn('soffice', [`-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', outDir, doc],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let peak = 0;
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code !== 0) fail(new Error(`soffice failed: ${err}`));
      else ok({ ms: Number(process.hrtime.bigint() - t0) / 1e6, peak });
    });
  });
}

/** One warm-up conversion that makes LibreOffice's profile, then `runs` measured ones. */
export async function sofficeRuns(doc, outDir, runs) {
  const profile = join(outDir, 'lo-bench-profile');
  await sofficeToPdf(doc, outDir, profile);
  const peer = [];
  for (let i = 0; i < runs; i++) peer.push(await sofficeToPdf(doc, outDir, profile));
  return peer;
}
