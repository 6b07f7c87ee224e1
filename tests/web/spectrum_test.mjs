// Drives the spectrum page with a peptide in Debian's headless Chromium through
// puppeteer-core. Started by spectrum_test.py, which serves a scratch tree with lighttpd
// and gives, in --expected, what `scanBinder view` prints for every case:
//   node spectrum_test.mjs --base URL --expected FILE --chromium PATH --out SCREENSHOT_DIR
// Prints one line per check and the tally; exits 1 when a check failed.
import fs from 'node:fs';
import path from 'node:path';
import { check, commandArguments, equal, finish, openBrowser } from './page_session.mjs';

const args = commandArguments();
const { base, chromium, out } = args;
const expected = JSON.parse(fs.readFileSync(args.expected, 'utf8'));

// view's answer: the peaks [m/z, intensity, annotation] and the lines after them.
function parseView(text) {
  const lines = text.split('\n');
  const peaks = [], info = {}, fragments = [];
  for (const line of lines.slice(2)) {
    const f = line.split('\t');
    if (/^[0-9.]/.test(f[0])) peaks.push(f);
    else if (f[0] === 'fragment') fragments.push(f.slice(1));
    else info[f[0]] = f.slice(1).join('\t');
  }
  return { peaks, info, fragments };
}

const labelledOf = (viewText) => parseView(viewText).peaks.filter((p) => p[2] !== undefined && p[2] !== '?')
  .map((p) => [p[0], p[2]]);

const { browser, page, pageErrors, close } = await openBrowser(chromium, 1100, 900);

async function shot(name) {
  await page.screenshot({ path: path.join(out, name + '.png'), fullPage: true });
}

async function open(query) {
  await page.goto(base + '/lithhtml/spectrum.html?' + query, { waitUntil: 'load' });
  await page.waitForFunction(() => window.spectrumPage && window.spectrumPage.status !== 'loading');
  return page.evaluate(() => window.spectrumPage);
}

const q = (params) => Object.entries(params).map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');

async function domLabels() {
  return page.$$eval('.peak-label.annotation', (ls) => ls.map((l) => [l.dataset.mz, l.dataset.mzpaf, l.textContent]));
}

try {
  // --- labels from the PKL file and from the run, as view gives them ---
  for (const c of expected.cases) {
    const n = c.sequence.length;
    for (const [where, query, viewText] of [['from the PKL file', q({ file: c.file, peptide: c.peptide }), c.fromFile],
                                             ['from the run', q({ usi: c.usi }), c.fromRun]]) {
      const name = c.peptide + ' ' + where;
      const state = await open(query);
      equal(name + ': drawn and annotated', [state.status, state.annotated], ['drawn', true]);
      const labels = await domLabels();
      const want = labelledOf(viewText);
      equal(name + ': the labels are view\'s', labels.map((l) => [l[0], l[1]]), want);
      equal(name + ': every b and y ion is labelled', labels.length, 2 * (n - 1));
      check(name + ': a label shows the ions\' names',
            labels.every((l) => l[2] === l[1].split(',').map((a) => a.split('/')[0]).join(',')), JSON.stringify(labels));
      const colours = await page.$$eval('.peak-label.annotation', (ls) => ls.map((l) => l.classList.contains('n-ion') ? 'n' : l.classList.contains('c-ion') ? 'c' : '?'));
      check(name + ': b ions in one colour, y ions in the other',
            labels.every((l, i) => colours[i] === (l[2][0] === 'b' ? 'n' : 'c')), JSON.stringify(colours));
      const info = parseView(viewText).info;
      equal(name + ': the summary as view\'s', [state.peptide, state.sequence, state.bIons, state.yIons, state.explained],
            [info.peptide, info.sequence, info['b ions'], info['y ions'], info['explained intensity']]);
      equal(name + ': a cleavage mark at every site', (await page.$$('#sequence .cleavage')).length, 2 * (n - 1));
      equal(name + ': the residues above the plot', await page.$$eval('#sequence .residue', (r) => r.map((t) => t.textContent).join('')), c.sequence);
      equal(name + ': an error point per label', (await page.$$('#errors circle')).length, labels.length);
      const table = await page.$$eval('.fragment-table td[data-name]', (cells) => cells.map((td) => [td.dataset.name, td.textContent, td.classList.contains('matched')]));
      const fragments = parseView(viewText).fragments.filter((f) => /^[by]\d+(\^\d+)?$/.test(f[0]));
      equal(name + ': the fragment table holds view\'s b and y ions', table.map((t) => [t[0], t[1], t[2] ? '1' : '0']).sort(),
            fragments.map((f) => [f[0], f[1], f[2]]).sort());
      equal(name + ': the USI of what is drawn', await page.$eval('#usi-text', (u) => u.textContent),
            where === 'from the run' ? c.usi : c.scanUsi);
    }
  }
  await shot('annotated-pkl');

  // --- a USI of an mzXML and of an mzML run gives view's peaks ---
  for (const r of expected.runs) {
    const state = await open(q({ usi: r.usi }));
    equal(r.usi + ': the peaks as view gives them', state.peaks.map((p) => [p.mzText, p.intensityText]),
          parseView(r.view).peaks.map((p) => [p[0], p[1]]));
    equal(r.usi + ': the USI is shown', await page.$eval('#usi-text', (u) => u.textContent), r.usi);
  }
  await shot('usi-mzml');

  // --- the peptide box, the axis, saving, the copy button ---
  {
    const c = expected.cases[0];
    let state = await open(q({ file: c.file }));
    equal('peptide box: bare sticks before', [state.annotated, (await domLabels()).length], [false, 0]);
    await page.$eval('#peptide-input', (el, v) => { el.value = v; }, c.peptide);
    await page.click('#annotate button[type=submit]');
    await page.waitForFunction(() => window.spectrumPage.status === 'drawn' && window.spectrumPage.annotated);
    equal('peptide box: the labels are view\'s', (await domLabels()).map((l) => [l[0], l[1]]), labelledOf(c.fromFile));
    check('peptide box: the address keeps the peptide', new URL(page.url()).searchParams.get('peptide') === c.peptide, page.url());

    await page.select('#axis', 'relative');
    const ticks = await page.$$eval('#plot .y-tick', (t) => t.map((x) => x.textContent));
    const title = await page.$eval('#plot .y-title', (t) => t.textContent);
    check('axis: relative intensity in percent of the base peak', ticks.every((t) => t.endsWith('%')) &&
          parseFloat(ticks[ticks.length - 1]) >= 100 && parseFloat(ticks[ticks.length - 1]) <= 130 &&
          title === 'relative intensity (% of base peak)', JSON.stringify([ticks, title]));
    await shot('annotated-relative');
    await page.select('#axis', 'counts');

    const svg = await page.evaluate(() => window.spectrumPageExport.svg());
    check('save: the SVG is a document with the labels', svg.startsWith('<svg') && svg.includes('xmlns="http://www.w3.org/2000/svg"') &&
          labelledOf(c.fromFile).every((l) => svg.includes('data-mzpaf="' + l[1] + '"')), svg.slice(0, 300));
    const png = await page.evaluate(() => window.spectrumPageExport.png());
    check('save: the PNG is an image', png.startsWith('data:image/png;base64,') && png.length > 5000, png.slice(0, 60));
    await page.click('#save-svg');
    await page.click('#save-png');

    const origin = new URL(base).origin;
    await browser.defaultBrowserContext().overridePermissions(origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.click('#usi-copy');
    await page.waitForFunction(() => document.getElementById('usi-copy').textContent === 'Copied');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    equal('copy: the USI is on the clipboard', copied, c.scanUsi);
  }

  // --- 10,000 peaks and a 40-residue peptide ---
  {
    const started = Date.now();
    const state = await open(q({ file: expected.big.file, peptide: expected.big.peptide }));
    const ms = Date.now() - started;
    equal('10,000 peaks: drawn and annotated', [state.status, state.peaks.length, state.annotated], ['drawn', 10000, true]);
    equal('10,000 peaks: the labels are view\'s', (await domLabels()).map((l) => [l[0], l[1]]), labelledOf(expected.big.view));
    console.log('     (10,000 peaks, 40 residues: answer with its annotation in ' + state.timing.fetchMs +
                ' ms, drawing in ' + state.timing.drawMs + ' ms, the page in ' + ms + ' ms)');
    await shot('annotated-10000');
  }

  // --- bad input: one message, shown as text ---
  const bad = [
    ['unknown residue', { file: expected.cases[0].file, peptide: 'PEPJIDE' }, 'error',
     "Cannot read the peptide PEPJIDE: ambiguous residue 'J' at character 4."],
    ['unclosed bracket', { file: expected.cases[0].file, peptide: 'EM[Oxidation' }, 'error',
     'Cannot read the peptide EM[Oxidation: the bracket opened at character 3 is not closed.'],
    ['unknown modification', { file: expected.cases[0].file, peptide: 'EM[Oxidised]K' }, 'error',
     "Cannot read the peptide EM[Oxidised]K: unknown modification name 'Oxidised' at character 4."],
    ['charge 0', { file: expected.cases[0].file, peptide: 'PEPTIDE/0' }, 'error',
     'Cannot read the peptide PEPTIDE/0: charge 0 at character 9 is not a charge.'],
    ['malformed USI', { usi: 'mzspec:lab:pep6:scan' }, 'error', 'Cannot read the USI mzspec:lab:pep6:scan: the USI names no scan.'],
    ['no collection', { usi: 'mzspec:nolab:pep6:scan:1' }, 'warning', 'there is no collection nolab'],
    ['no run', { usi: 'mzspec:lab:pep7:scan:1' }, 'warning', 'the collection lab holds no run pep7'],
    ['no scan', { usi: 'mzspec:lab:pep6:scan:99' }, 'warning', 'the run pep6 holds no scan 99'],
    ['markup', { file: expected.cases[0].file, peptide: 'E<img src=x onerror="window.__injected=1">K' }, 'error',
     'Cannot read the peptide E<img src=x onerror="window.__injected=1">K'],
  ];
  for (const [name, params, kind, text] of bad) {
    const state = await open(q(params));
    const box = await page.$eval('#message', (m) => ({ hidden: m.hidden, kind: m.dataset.kind, text: m.textContent }));
    check('bad input, ' + name + ': one message', state.status === 'message' && !box.hidden && box.kind === kind &&
          box.text.includes(text), JSON.stringify(box));
    check('bad input, ' + name + ': no plot', await page.$eval('#plot', (p) => p.hidden));
  }
  const injected = await page.evaluate(() => ({ injected: window.__injected, imgs: document.images.length }));
  equal('bad input, markup: never runs', injected, { imgs: 0 });
  await shot('annotated-message');
  equal('no script errors', pageErrors, []);
} catch (e) {
  check('the spectrum test ran to its end', false, e && e.stack);
} finally {
  await close();
}
finish('spectrum');
