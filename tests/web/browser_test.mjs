// Drives the front page and the spectrum page in Debian's headless Chromium through
// puppeteer-core. Started by browser_test.py, which serves a scratch tree with lighttpd:
//   node browser_test.mjs --base URL --prefix TREE --chromium PATH --out SCREENSHOT_DIR
// Prints one line per check and the tally; exits 1 when a check failed.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { base, prefix, chromium, out } = args;

let passed = 0, failed = 0;
function check(name, condition, detail) {
  if (condition) { passed++; console.log('ok   ' + name); }
  else { failed++; console.log('FAIL ' + name + (detail !== undefined ? '\n     ' + String(detail).slice(0, 1500) : '')); }
  return condition;
}
function equal(name, actual, expected) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  return check(name, a === e, 'actual:   ' + a + '\n     expected: ' + e);
}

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
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'scanbinder-chromium-'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--user-data-dir=' + userDataDir, '--window-size=1100,700'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: chromium, headless: false, args: flags, userDataDir,
  defaultViewport: { width: 1100, height: 700 }, timeout: 60000,
});
const page = await browser.newPage();
page.setDefaultTimeout(20000);
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));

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

try {
  // --- the front page and its three jobs ---
  const front = await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  equal('front page: status', front.status(), 200);
  equal('front page: three forms that post to the program',
        await page.$$eval('form', (fs) => fs.filter((f) => f.method === 'post' && f.getAttribute('action') === '/lithbin/scanBinder').length),
        2);
  check('front page: the View form leads to the spectrum page',
        (await page.$eval('#view', (f) => f.getAttribute('action'))) === '/lithhtml/spectrum.html');
  check('front page: the style sheets load', (await page.$eval('body', (b) => getComputedStyle(b).maxWidth)) !== 'none');
  await shot('front-page', true);

  // Condense by the list file (the form's defaults name the demo run).
  let response = await submit('#condense');
  let text = await page.evaluate(() => document.body.innerText);
  equal('condense form (list file): status', response.status(), 200);
  check('condense form (list file): the page counts every spectrum', text.includes('numSpectraMSMS: ' + names.length), text.slice(0, 600));
  check('condense form (list file): the run is written', fs.existsSync(path.join(prefix, 'data/run7.mzXML')));
  await shot('condense-answer');

  // Condense by typed names, into another file; the directory gets its closing '/'.
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  await page.click('#condense input[name=pick][value=names]');
  await setField('#condense-dir', 'data/run7');
  await setField('#condense-names', names.slice(0, 3).join('\n'));
  await setField('#condense-out', 'three.mzXML');
  response = await submit('#condense');
  text = await page.evaluate(() => document.body.innerText);
  equal('condense form (names): status', response.status(), 200);
  check('condense form (names): three files condensed', text.includes('NumQueryFiles: 3') && text.includes('numSpectraMSMS: 3'), text.slice(0, 600));
  check('condense form (names): the run is written', fs.existsSync(path.join(prefix, 'data/three.mzXML')));

  // Condense every PKL file of the directory, into a third file.
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  await page.click('#condense input[name=pick][value=all]');
  await setField('#condense-out', 'all.mzXML');
  response = await submit('#condense');
  text = await page.evaluate(() => document.body.innerText);
  equal('condense form (every PKL file): status', response.status(), 200);
  check('condense form (every PKL file): every spectrum condensed', text.includes('numSpectraMSMS: ' + names.length), text.slice(0, 600));
  check('condense form (every PKL file): the same run as by the list file',
        fs.readFileSync(path.join(prefix, 'data/all.mzXML')).equals(fs.readFileSync(path.join(prefix, 'data/run7.mzXML'))));

  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
  response = await submit('#expand');
  text = await page.evaluate(() => document.body.innerText);
  equal('expand form: status', response.status(), 200);
  check('expand form: every file written', names.every((n) => text.includes('Wrote file: data/expanded/' + n)), text.slice(0, 600));
  equal('expand form: the files are there', fs.readdirSync(path.join(prefix, 'data/expanded')).sort(), [...names].sort());
  await shot('expand-answer');

  // --- the spectrum page from the PKL file, then from the run ---
  const pkl = 'data/run7/' + names[2];
  await page.goto(base + '/lithhtml/', { waitUntil: 'load' });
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
  await browser.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
console.log('browser: ' + passed + ' passed, ' + failed + ' failed');
process.exit(failed === 0 ? 0 : 1);
