// Drives the front page (the workbench) and the spectrum page in Debian's headless Chromium
// through puppeteer-core. Started by browser_test.py, which serves a scratch tree with
// lighttpd or Apache httpd:
//   node browser_test.mjs --base URL --prefix TREE --chromium PATH --out SCREENSHOT_DIR
//                         --upload CLIENT_FOLDER --server NAME
// Prints one line per check and the tally; exits 1 when a check failed.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { check, commandArguments, equal, finish, openBrowser } from './page_session.mjs';

const { base, prefix, chromium, out, upload, server } = commandArguments();

function fetchText(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('latin1') }));
    }).on('error', reject);
  });
}

// The viewer's text answer, as the program gives it.
async function viewerAnswer(file) {
  const r = await fetchText(base + '/lithbin/scanBinder?sifterMode=Scan-Binder&sifterDataFilename=' +
                            encodeURIComponent(file) + '&LCMode=0');
  const lines = r.body.split('\n');
  const source = Number(lines[0].split('\t')[1]);
  const parent = lines[1].split('\t');
  const peaks = lines.slice(2).filter((l) => l !== '').map((l) => {
    const [mzText, intensityText] = l.split('\t');
    return { mz: Number(mzText), intensity: Number(intensityText), mzText, intensityText };
  });
  return { status: r.status, source, parent, peaks };
}

function mostIntense(peaks) {
  return peaks.reduce((best, p) => (best === null || p.intensity > best.intensity ? p : best), null);
}

const names = fs.readFileSync(path.join(prefix, 'data/run7.list'), 'utf8').split('\n').filter((l) => l.trim() !== '');
const { page, pageErrors, close } = await openBrowser(chromium, 1100, 700);

async function shot(name, fullPage = false) {
  await page.screenshot({ path: path.join(out, name + '.png'), fullPage });
}

async function submit(formSelector) {
  const [response] = await Promise.all([
    page.waitForNavigation({ waitUntil: 'load' }),
    page.click(formSelector + ' button[type=submit]'),
  ]);
  return response;
}

async function setField(selector, value) {
  await page.$eval(selector, (el, v) => { el.value = v; }, value);
}

async function openSpectrum(file) {
  await page.goto(base + '/lithhtml/spectrum.html?file=' + encodeURIComponent(file), { waitUntil: 'load' });
  await page.waitForFunction(() => window.spectrumPage && window.spectrumPage.status !== 'loading');
  return page.evaluate(() => window.spectrumPage);
}

// The program's answer to a request, after its header block, as the server sends it.
function post(body) {
  return new Promise((resolve, reject) => {
    const request = http.request(base + '/lithbin/scanBinder', { method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function listing(dir, offset = 0) {
  const r = await fetchText(base + '/lithbin/scanBinder?sifterMode=Scan-Binder&listDir=' + encodeURIComponent(dir) +
                            (offset ? '&listOffset=' + offset : ''));
  return JSON.parse(r.body);
}

async function waitLoaded() {
  await page.waitForFunction(() => window.workbench && window.workbench.loaded === true);
}

// Clicks what starts a job and waits for that job (not an earlier one) to end.
async function runJob(click) {
  const before = await page.evaluate(() => window.workbench.jobCount || 0);
  await click();
  await page.waitForFunction((n) => window.workbench.jobCount > n && window.workbench.job.finished && !window.workbench.busy,
                             { timeout: 120000 }, before);
  return page.evaluate(() => window.workbench.job);
}

async function rowButton(name, label) {
  const rows = await page.$$('#listing tbody tr');
  for (const row of rows) {
    if ((await row.evaluate((r) => r.dataset.name)) !== name) continue;
    for (const button of await row.$$('button')) {
      if ((await button.evaluate((b) => b.textContent)) === label) return button;
    }
  }
  return null;
}

async function openFolder(dir) {
  await page.evaluate((d) => window.workbench.open(d, 0), dir);
  await page.waitForFunction((d) => window.workbench.listing && window.workbench.listing.directory === d, {}, dir);
}

function summaryOf(job) { return Object.fromEntries(job.summary || []); }

async function workbench() {
  const tag = ' (' + server + ')';
  const front = await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  equal('front page: status', front.status(), 200);
  await waitLoaded();
  check('front page: the style sheets load', (await page.$eval('body', (b) => getComputedStyle(b).maxWidth)) !== 'none');

  // The listing as the program gives it, row by row.
  const top = await listing('data/');
  equal('front page: the data directory listed, in the program\'s order',
        await page.$$eval('#listing tbody tr[data-name]', (rows) => rows.map((r) => r.dataset.name)), top.entries.map((e) => e.name));
  equal('front page: a link out of the data directory is shown as such',
        await page.$$eval('#listing tbody tr.outside', (rows) => rows.map((r) => [r.dataset.name, r.querySelector('.kind').textContent])),
        [['link-out', 'link out of the data directory']]);
  // The example spectrum is a file the data directory has.
  const example = await page.$eval('#view-file', (f) => f.value);
  check('front page: the example spectrum is derived from the listing', example !== '' &&
        fs.existsSync(path.join(prefix, example)) && example.endsWith('.pkl'), example);
  await shot('front-page', true);

  // Upload a folder's PKL files into a new folder, without typing a path.
  const clientFiles = fs.readdirSync(upload).filter((n) => n.endsWith('.pkl')).sort();
  const input = await page.$('#upload-files');
  await input.uploadFile(...clientFiles.map((n) => path.join(upload, n)));
  await setField('#upload-folder', 'run8');
  await page.click('#upload button[type=submit]');
  await page.waitForFunction(() => window.workbench.upload && window.workbench.upload.finished &&
                             window.workbench.listing.directory === 'data/run8/', { timeout: 60000 });
  let state = await page.evaluate(() => window.workbench.upload);
  equal('upload: every file written, in requests of at most 50', [state.error, state.written.length], [null, clientFiles.length]);
  equal('upload: the files as they were on the client', clientFiles.every((n) =>
    fs.readFileSync(path.join(prefix, 'data/run8', n)).equals(fs.readFileSync(path.join(upload, n)))), true);
  equal('upload: nothing else in the folder', fs.readdirSync(path.join(prefix, 'data/run8')).sort(), clientFiles);
  equal('upload: the page shows the new folder', await page.$$eval('#listing tbody tr[data-name]', (rows) => rows.length),
        clientFiles.length);
  await shot('upload-done');

  // The same files again: refused without asking, and the page says why.
  await input.uploadFile(path.join(upload, clientFiles[0]));
  await setField('#upload-folder', '');
  await page.click('#upload button[type=submit]');
  await page.waitForFunction(() => window.workbench.upload.finished && window.workbench.upload.target === 'data/run8/');
  state = await page.evaluate(() => window.workbench.upload);
  const said = await page.$eval('#upload-message', (m) => m.textContent);
  check('upload of a name taken: HTTP 409 and the reason on the page', state.status === 409 &&
        said.includes('exists (send replace=1 to replace it)') && said.includes('Replace files of the same name'), said);

  // Condense the uploaded folder from its row; the progress bar moves while the answer
  // streams (a slow network makes the stream last).
  await openFolder('data/');
  const condenseButton = await rowButton('run8', 'Condense');
  check('listing: the uploaded folder is a PKL folder with a Condense button', condenseButton !== null);
  const cdp = await page.target().createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: 6000, uploadThroughput: -1 });
  const jobsBefore = await page.evaluate(() => window.workbench.jobCount || 0);
  await condenseButton.click();
  const moving = await page.waitForFunction(() => {
    const bar = document.getElementById('job-progress');
    return bar.max > 1 && bar.value > 0 && bar.value < bar.max ? [bar.value, bar.max] : false;
  }, { polling: 'mutation', timeout: 60000 }).then((h) => h.jsonValue(), () => null);
  check('condense: the progress bar seen moving before the end', moving !== null && moving[1] === clientFiles.length,
        JSON.stringify(moving));
  await shot('condense-progress');
  await page.waitForFunction((n) => window.workbench.jobCount > n && window.workbench.job.finished && !window.workbench.busy,
                             { timeout: 120000 }, jobsBefore);
  let job = await page.evaluate(() => window.workbench.job);
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  let summary = summaryOf(job);
  const run8 = fs.statSync(path.join(prefix, 'data/run8.mzXML'));
  equal('condense: the summary', [job.error, summary['Run'], summary['Scans written'], summary['Scans in its index']],
        [null, 'data/run8.mzXML', clientFiles.length + ' of ' + clientFiles.length, String(clientFiles.length)]);
  check('condense: the summary gives the run\'s size', (summary['Size'] || '').includes('(' + run8.size + ' bytes)'), summary['Size']);
  let direct = await post('sifterMode=Scan-Binder&queryDir=data%2Frun8%2F&queryAllPkl=1&logFileDir=data%2F&output_filename=run8.mzXML');
  equal('condense: the program\'s own lines, as it sent them', await page.$eval('#job-lines', (p) => p.textContent), direct.body);
  equal('condense: the lines stay in a collapsed panel', await page.$eval('#job-raw', (d) => d.open), false);
  await page.$eval('#job-raw', (d) => { d.open = true; });
  await shot('condense-done', true);

  // Its scans, from the summary's link, then one of them on the spectrum page.
  const [scansLink] = await page.$$('#job-links a');
  await scansLink.click();
  await page.waitForFunction(() => window.workbench.scans && window.workbench.scans.run === 'data/run8.mzXML');
  const table = await page.evaluate(() => window.workbench.scans);
  equal('scans: one row per scan, each with its PKL file', [table.total, await page.$$eval('#scans tbody tr', (r) => r.length)],
        [clientFiles.length, clientFiles.length]);
  const spectrumLinks = await page.$$eval('#scans a.spectrum', (as) => as.map((a) => a.getAttribute('href')));
  equal('scans: each row opens its spectrum', spectrumLinks.length, clientFiles.length);
  await shot('scans');
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#scans a.spectrum')]);
  await page.waitForFunction(() => window.spectrumPage && window.spectrumPage.status !== 'loading');
  let spectrum = await page.evaluate(() => window.spectrumPage);
  equal('scans: the first scan\'s spectrum is drawn', [spectrum.status, (await page.$eval('#title', (t) => t.textContent)).split(':')[0]],
        ['drawn', table.scans[0].file]);
  await shot('spectrum-from-scans');

  // Expand it with exact values, from its row, into a new folder beside it.
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  await waitLoaded();
  await page.click('#expand-exact');
  job = await runJob(async () => (await rowButton('run8.mzXML', 'Expand')).click());
  summary = summaryOf(job);
  const expanded = fs.readdirSync(path.join(prefix, 'data/run8.expanded')).sort();
  equal('expand: every file written into a new folder', [job.error, expanded], [null, clientFiles]);
  equal('expand: the summary', [summary['Into'], summary['Files written'], summary['Values']],
        ['data/run8.expanded/', clientFiles.length + ' of ' + clientFiles.length, 'exact']);
  direct = await post('sifterMode=Scan-Binder&sifterDataFilename=data%2Frun8.mzXML&logFileDir=data%2Frun8.expanded%2F&exactPeaks=1');
  equal('expand: the program\'s own lines, as it sent them', await page.$eval('#job-lines', (p) => p.textContent), direct.body);
  await shot('expand-done');
  const fileLinks = await page.$$eval('#job-links a', (as) => as.map((a) => a.getAttribute('href')));
  check('expand: links to the written files\' spectra', fileLinks.length === 21 &&
        fileLinks[0] === '/lithhtml/spectrum.html?file=' + encodeURIComponent('data/run8.expanded/' + table.scans[0].file), fileLinks[0]);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#job-links a')]);
  await page.waitForFunction(() => window.spectrumPage && window.spectrumPage.status !== 'loading');
  spectrum = await page.evaluate(() => window.spectrumPage);
  equal('expand: a written file\'s spectrum is drawn from its PKL file', [spectrum.status, spectrum.source], ['drawn', 3]);

  // Check it, from its row: the check verb's report.
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  await waitLoaded();
  job = await runJob(async () => (await rowButton('run8.mzXML', 'Check')).click());
  direct = await post('sifterMode=Scan-Binder&checkRun=data%2Frun8.mzXML');
  equal('check: the report as the program gives it', [direct.type, await page.$eval('#job-lines', (p) => p.textContent)],
        ['text/plain', direct.body]);
  equal('check: the summary', summaryOf(job)['Result'],
        'ok (sha1, ' + clientFiles.length + ' scans, ' + clientFiles.length + ' + ' + clientFiles.length + ' index entries, ' +
        clientFiles.length + ' PKL files compared)');
  await shot('check-done');

  // A DTA folder is condensed from its row as well, by the names its listing gives.
  job = await runJob(async () => (await rowButton('dtas', 'Condense')).click());
  equal('condense of a DTA folder: every file, in natural order', [job.error, job.done, job.total, summaryOf(job)['Run']],
        [null, 3, 3, 'data/dtas.mzXML']);
  equal('condense of a DTA folder: the names sent', job.params.queryFiles, 'd.1.1.2.dta\r\nd.2.2.2.dta\r\nd.10.10.2.dta');

  // A condense that fails: the first error in full above the program's lines.
  job = await runJob(async () => (await rowButton('broken', 'Condense')).click());
  const shownError = await page.$eval('#job-error', (m) => (m.hidden ? null : m.textContent));
  check('a failed condense: its first error in full on the page', job.error !== null && shownError === job.error &&
        shownError.includes('data/broken/b.2.2.2.pkl') && (await page.$eval('#job-state', (s) => s.textContent)) === 'failed',
        JSON.stringify([job.error, shownError]));
  check('a failed condense: no run under the final name', !fs.existsSync(path.join(prefix, 'data/broken.mzXML')));
  await shot('condense-failed');

  // The typed forms post through the page too; an empty data-file field is no data file.
  await page.$eval('#typed', (d) => { d.open = true; });
  equal('condense form: the data-file field starts empty', await page.$eval('#condense-data', (f) => f.value), '');
  job = await runJob(() => page.click('#condense button[type=submit]'));
  equal('condense form: every PKL file of data/run7/ into data/run7.mzXML', [job.error, job.done, job.total],
        [null, names.length, names.length]);
  check('condense form: the run is written', fs.existsSync(path.join(prefix, 'data/run7.mzXML')));
  await page.click('#expand-form-exact');
  job = await runJob(() => page.click('#expand button[type=submit]'));
  equal('expand form with exact values: every file', [job.error, fs.readdirSync(path.join(prefix, 'data/expanded')).sort()],
        [null, [...names].sort()]);
  check('expand form with exact values: the request asked for them', String(job.params.exactPeaks) === '1', JSON.stringify(job.params));

  // A listing of 5,000 entries, a page of 1,000 at a time.
  await openFolder('data/many/');
  const pageNames = async () => page.$$eval('#listing tbody tr[data-name]', (rows) => rows.map((r) => r.dataset.name));
  let shown = await pageNames();
  equal('5,000 entries: the first page', [shown.length, shown[0], shown[999], await page.$eval('#listing-range', (r) => r.textContent)],
        [1000, 's.1.pkl', 's.1000.pkl', '1-1000 of 5000']);
  await shot('listing-5000');
  for (let i = 0; i < 4; ++i) {
    await page.click('#listing-next');
    await page.waitForFunction((o) => window.workbench.listing.offset === o, {}, (i + 1) * 1000);
  }
  shown = await pageNames();
  equal('5,000 entries: the last page', [shown.length, shown[0], shown[999], await page.$eval('#listing-next', (b) => b.disabled)],
        [1000, 's.4001.pkl', 's.5000.pkl', true]);
  await page.click('#listing-prev');
  await page.waitForFunction(() => window.workbench.listing.offset === 3000);
  equal('5,000 entries: back a page', (await pageNames())[0], 's.3001.pkl');
  console.log('     (workbench' + tag + ' checked)');
}

try {
  await workbench();

  // --- the spectrum page from the PKL file, then from the run ---
  const pkl = 'data/run7/' + names[2];
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  await page.$eval('#typed', (d) => { d.open = true; });
  await setField('#view-file', pkl);
  await submit('#view');
  check('view form: leads to the spectrum page', page.url().startsWith(base + '/lithhtml/spectrum.html?file='), page.url());
  await page.waitForFunction(() => window.spectrumPage && window.spectrumPage.status !== 'loading');

  for (const [label, source] of [['from the PKL file', 3], ['from the run', 2]]) {
    if (source === 2) {
      fs.renameSync(path.join(prefix, pkl), path.join(prefix, pkl + '.moved'));
      await openSpectrum(pkl);
    }
    const answer = await viewerAnswer(pkl);
    const state = await page.evaluate(() => window.spectrumPage);
    const name = 'spectrum ' + label;
    equal(name + ': the viewer answers from its source', answer.source, source);
    equal(name + ': drawn', state.status, 'drawn');
    equal(name + ': the page tells the source', state.source, source);
    equal(name + ': peak count as the answer', [state.peaks.length, state.drawn], [answer.peaks.length, answer.peaks.length]);
    equal(name + ': every peak as the answer', state.peaks.map((p) => [p.mzText, p.intensityText]),
          answer.peaks.map((p) => [p.mzText, p.intensityText]));
    const top = mostIntense(answer.peaks);
    equal(name + ': the highest peak is labelled first', [state.labels[0].mzText, state.labels[0].intensityText],
          [top.mzText, top.intensityText]);
    const domLabels = await page.$$eval('.peak-label', (ls) => ls.map((l) => [l.textContent, l.dataset.mz, l.dataset.intensity]));
    equal(name + ': the labels drawn are the labelled peaks', domLabels,
          state.labels.map((l) => [l.mzText, l.mzText, l.intensityText]));
    const sorted = [...answer.peaks].sort((a, b) => b.intensity - a.intensity);
    check(name + ': labelled peaks are among the most intense of the answer',
          state.labels.every((l) => answer.peaks.some((p) => p.mzText === l.mzText && p.intensityText === l.intensityText)) &&
          state.labels.every((l) => sorted.indexOf(sorted.find((p) => p.mzText === l.mzText)) < 40));
    const title = await page.$eval('#title', (t) => t.textContent);
    equal(name + ': title with the file name, precursor and charge', title,
          names[2] + ': precursor m/z ' + answer.parent[0] + ', charge ' + answer.parent[2]);
    const subtitle = await page.$eval('#subtitle', (t) => t.textContent);
    check(name + ': the source is named', source === 3 ? subtitle.includes('from its PKL file ' + pkl)
                                                      : subtitle.includes('from the condensed run data/run7.mzXML'), subtitle);
    check(name + ': the precursor is marked', (await page.$eval('.precursor-label', (t) => t.textContent)) === 'precursor ' + answer.parent[0]);
    await shot(source === 3 ? 'spectrum-pkl' : 'spectrum-run');
  }

  // Zoom by dragging over a third of the plot, then out again.
  {
    const answer = await viewerAnswer(pkl);
    const box = await (await page.$('.plot-area')).boundingBox();
    const before = await page.evaluate(() => window.spectrumPage.view);
    const x0 = box.x + box.width * 0.3, x1 = box.x + box.width * 0.6, y = box.y + box.height * 0.5;
    await page.mouse.move(x0, y);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, y, { steps: 4 });
    await page.mouse.move(x1, y, { steps: 4 });
    await page.mouse.up();
    const state = await page.evaluate(() => window.spectrumPage);
    const span = before.to - before.from;
    const wantFrom = before.from + 0.3 * span, wantTo = before.from + 0.6 * span;
    check('zoom by drag: the view is the dragged range',
          Math.abs(state.view.from - wantFrom) < span * 0.005 && Math.abs(state.view.to - wantTo) < span * 0.005,
          JSON.stringify({ view: state.view, wantFrom, wantTo }));
    const inView = answer.peaks.filter((p) => p.mz >= state.view.from && p.mz <= state.view.to);
    equal('zoom by drag: the peaks drawn are those in the range', state.drawn, inView.length);
    const top = mostIntense(inView);
    if (top) equal('zoom by drag: the highest peak of the view is labelled', state.labels[0].mzText, top.mzText);
    check('zoom by drag: the range is shown', (await page.$eval('#range', (r) => r.textContent))
      .startsWith('m/z ' + state.view.from.toFixed(2) + ' to ' + state.view.to.toFixed(2)));
    await shot('spectrum-zoomed');

    // Hover over the highest stick of the view.
    if (top) {
      const x = box.x + (top.mz - state.view.from) / (state.view.to - state.view.from) * box.width;
      await page.mouse.move(x, box.y + box.height * 0.95);
      const hover = await page.evaluate(() => window.spectrumPage.hover);
      const tip = await page.$eval('#tooltip', (t) => (t.hidden ? null : t.textContent));
      equal('hover: the peak under the pointer', hover && [hover.mzText, hover.intensityText], [top.mzText, top.intensityText]);
      equal('hover: the tooltip shows its m/z and intensity', tip, 'm/z ' + top.mzText + '  intensity ' + top.intensityText);
      await shot('spectrum-hover');
    }
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5, { clickCount: 2 });
    const after = await page.evaluate(() => window.spectrumPage);
    equal('double-click: zoomed out to the whole spectrum', [after.view, after.drawn], [before, answer.peaks.length]);
  }
  fs.renameSync(path.join(prefix, pkl + '.moved'), path.join(prefix, pkl));

  // A spectrum of 10,000 peaks.
  {
    const started = Date.now();
    const state = await openSpectrum('data/big/big.5001.5001.2.pkl');
    const ms = Date.now() - started;
    equal('10,000 peaks: all drawn', [state.status, state.peaks.length, state.drawn], ['drawn', 10000, 10000]);
    const pathLength = await page.$eval('.sticks', (p) => p.getAttribute('d').length);
    check('10,000 peaks: one stick a pixel column at most', pathLength < 40 * 1000, 'path of ' + pathLength + ' characters');
    console.log('     (10,000 peaks: page drawn in ' + ms + ' ms)');
    await shot('spectrum-10000');
  }

  // Messages.
  const messages = [
    ['no answer (404)', 'data/run7/run7.99999.99999.2.pkl', 'warning', 'No spectrum'],
    ['neither file', 'data/gone/gone.1.1.2.pkl', 'error', 'Neither the PKL file nor its condensed run exists'],
    ['outside the data directory (403)', 'data/../outside/secret.1.1.2.pkl', 'error', 'Path outside the data directory'],
    ['no file given', '', 'warning', 'No spectrum chosen'],
  ];
  for (const [name, file, kind, start] of messages) {
    const state = await openSpectrum(file);
    const box = await page.$eval('#message', (m) => ({ hidden: m.hidden, kind: m.dataset.kind, text: m.textContent }));
    check('spectrum page, ' + name + ': the message', state.status === 'message' && !box.hidden && box.kind === kind &&
          box.text.startsWith(start), JSON.stringify(box));
    if (file !== '') check('spectrum page, ' + name + ': names the file', box.text.includes(file), box.text);
    check('spectrum page, ' + name + ': nothing of the file shows', !box.text.includes('777.7777'));
    await shot('message-' + name.replace(/[^a-z0-9]+/g, '-').replace(/-$/, ''));
  }

  // A request that fails on the way.
  await page.setRequestInterception(true);
  const abort = (request) => (request.url().includes('/lithbin/') ? request.abort('connectionrefused') : request.continue());
  page.on('request', abort);
  {
    const state = await openSpectrum(pkl);
    const text = await page.$eval('#message', (m) => m.textContent);
    check('spectrum page, failed request: the message', state.status === 'message' && text.startsWith('The request failed'), text);
  }
  page.off('request', abort);
  await page.setRequestInterception(false);

  // Markup and quotes in file= are shown as text and never run.
  {
    const evil = 'data/"\'><img src=x onerror="window.__injected=1"><script>window.__injected=2</script>.pkl';
    await openSpectrum(evil);
    const result = await page.evaluate(() => ({ injected: window.__injected, imgs: document.images.length,
      scripts: document.scripts.length, title: document.getElementById('title').textContent,
      message: document.getElementById('message').textContent }));
    equal('spectrum page, markup in file=: never runs', [result.injected, result.imgs, result.scripts], [undefined, 0, 1]);
    check('spectrum page, markup in file=: shown as text', result.title.includes('<img src=x') || result.message.includes('<img src=x'),
          JSON.stringify(result));
  }
  equal('no script errors on any page', pageErrors, []);
} catch (e) {
  check('the browser test ran to its end', false, e && e.stack);
} finally {
  await close();
}
finish('browser');
