// The spectrum page: asks the program for the viewer's answer of ?file=PATH and draws it as
// a stick plot in plain SVG. Everything taken from the address or from the answer reaches
// the page as text (textContent), never as markup.
//
// The page's state is kept in window.spectrumPage, so what is drawn can be read back:
//   status      'loading', 'drawn' or 'message'
//   peaks       every peak of the answer, {mz, intensity, mzText, intensityText}, by m/z
//   view        the m/z range shown, {from, to}
//   drawn       the number of peaks inside the view
//   labels      the labelled peaks, most intense first
//   hover       the peak under the pointer, or null
(function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var WIDTH = 960, HEIGHT = 440;
  var M = { left: 74, right: 18, top: 30, bottom: 52 };
  var PLOT_W = WIDTH - M.left - M.right, PLOT_H = HEIGHT - M.top - M.bottom;
  var MAX_LABELS = 10, LABEL_GAP = 42, HOVER_PIXELS = 8;

  var state = window.spectrumPage = {
    status: 'loading', file: null, source: null, precursor: null, peaks: [],
    view: null, full: null, drawn: 0, labels: [], hover: null, message: null
  };

  function byId(id) { return document.getElementById(id); }

  function el(name, attributes, parent) {
    var node = document.createElementNS(SVG, name);
    for (var key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  }

  function showMessage(kind, lines) {
    state.status = 'message';
    state.message = lines.map(function (l) { return l.text || l; }).join('\n');
    var box = byId('message');
    box.textContent = '';
    box.className = 'message' + (kind === 'error' ? ' error' : '');
    box.setAttribute('data-kind', kind);
    lines.forEach(function (line, i) {
      var p = document.createElement(i === 0 ? 'strong' : 'div');
      if (line.name) p.className = 'name';
      p.textContent = line.text || line;
      box.appendChild(p);
    });
    box.hidden = false;
    byId('plot').hidden = true;
    byId('controls').hidden = true;
  }

  function baseName(path) {
    var slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.slice(slash + 1);
  }

  // Where the program looks once the PKL file is gone: D/R/R.x.y.z.pkl -> D/R.mzXML.
  function runPath(path) {
    var name = baseName(path);
    var dir = path.slice(0, path.length - name.length);
    var parent = dir.replace(/[^\/]*\/$/, '');
    var dot = name.indexOf('.');
    return parent + (dot < 0 ? name : name.slice(0, dot)) + '.mzXML';
  }

  function textOfPage(html) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    var text = (doc.body ? doc.body.innerText || doc.body.textContent : '') || '';
    return text.replace(/\s+\n/g, '\n').trim();
  }

  // The answer: "filenameFontColor\tN", the parent line "m/z\tintensity\tcharge", then
  // one "m/z\tintensity" line per peak.
  function parseAnswer(text) {
    var start = text.indexOf('filenameFontColor\t');
    if (start < 0) return null;
    var lines = text.slice(start).split('\n');
    var source = parseInt(lines[0].split('\t')[1], 10);
    var parent = (lines[1] || '').split('\t');
    if (parent.length < 3) return null;
    var peaks = [];
    for (var i = 2; i < lines.length; i++) {
      var line = lines[i].replace(/\r$/, '');
      if (line === '') continue;
      var fields = line.split('\t');
      var mz = parseFloat(fields[0]), intensity = parseFloat(fields[1]);
      if (!isFinite(mz) || !isFinite(intensity)) return null;
      peaks.push({ mz: mz, intensity: intensity, mzText: fields[0], intensityText: fields[1] });
    }
    peaks.sort(function (a, b) { return a.mz - b.mz; });
    return {
      source: source,
      precursor: { mz: parseFloat(parent[0]), mzText: parent[0], intensityText: parent[1], charge: parent[2] },
      peaks: peaks
    };
  }

  function niceStep(span, count) {
    var raw = span / Math.max(1, count);
    var power = Math.pow(10, Math.floor(Math.log10(raw)));
    var f = raw / power;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * power;
  }

  function ticks(from, to, count) {
    if (!(to > from)) return { step: 1, values: [from] };
    var step = niceStep(to - from, count), values = [];
    for (var v = Math.ceil(from / step) * step; v <= to + step * 1e-9; v += step) values.push(v);
    return { step: step, values: values };
  }

  function tickText(value, step) {
    var digits = Math.max(0, Math.min(4, -Math.floor(Math.log10(step) + 1e-9)));
    return value.toFixed(digits);
  }

  function firstAtOrAbove(peaks, mz) {
    var lo = 0, hi = peaks.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (peaks[mid].mz < mz) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  var svg, layers = {}, scale = null, drag = null;

  function buildPlot() {
    var plot = byId('plot');
    svg = el('svg', { viewBox: '0 0 ' + WIDTH + ' ' + HEIGHT, role: 'img', 'aria-label': 'spectrum' });
    plot.insertBefore(svg, byId('tooltip'));
    el('rect', { x: M.left, y: M.top, width: PLOT_W, height: PLOT_H, fill: '#fff' }, svg);
    layers.grid = el('g', { class: 'grid' }, svg);
    layers.sticks = el('path', { class: 'sticks', d: '' }, svg);
    layers.hover = el('line', { class: 'hover-stick', visibility: 'hidden' }, svg);
    layers.precursor = el('g', { class: 'precursor' }, svg);
    layers.labels = el('g', { class: 'labels' }, svg);
    layers.axes = el('g', { class: 'axis' }, svg);
    layers.selection = el('rect', { class: 'selection', visibility: 'hidden', y: M.top, height: PLOT_H }, svg);
    // Pointer events are caught by one transparent rectangle over the plot area.
    layers.catcher = el('rect', { x: M.left, y: M.top, width: PLOT_W, height: PLOT_H, fill: 'transparent',
                                  class: 'plot-area' }, svg);
    layers.catcher.addEventListener('mousedown', onDown);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    layers.catcher.addEventListener('mouseleave', function () { if (!drag) setHover(null); });
    layers.catcher.addEventListener('dblclick', function (e) { e.preventDefault(); zoomTo(state.full.from, state.full.to); });
    byId('zoom-out').addEventListener('click', function () { zoomTo(state.full.from, state.full.to); });
  }

  // The pointer's position in the SVG's own units.
  function svgX(event) {
    var box = svg.getBoundingClientRect();
    return (event.clientX - box.left) * WIDTH / box.width;
  }

  function mzAt(x) { return scale.from + (x - M.left) / PLOT_W * (scale.to - scale.from); }
  function xOf(mz) { return M.left + (mz - scale.from) / (scale.to - scale.from) * PLOT_W; }
  function yOf(intensity) { return M.top + PLOT_H - intensity / scale.top * PLOT_H; }

  function onDown(event) {
    if (event.button !== 0) return;
    drag = { x0: svgX(event), x1: svgX(event) };
    event.preventDefault();
  }

  function clampX(x) { return Math.max(M.left, Math.min(M.left + PLOT_W, x)); }

  function onMove(event) {
    if (!scale) return;
    if (drag) {
      drag.x1 = clampX(svgX(event));
      var a = Math.min(drag.x0, drag.x1), b = Math.max(drag.x0, drag.x1);
      layers.selection.setAttribute('x', a);
      layers.selection.setAttribute('width', b - a);
      layers.selection.setAttribute('visibility', 'visible');
      setHover(null);
      return;
    }
    var box = svg.getBoundingClientRect();
    var x = svgX(event), y = (event.clientY - box.top) * HEIGHT / box.height;
    if (x < M.left || x > M.left + PLOT_W || y < M.top || y > M.top + PLOT_H) { setHover(null); return; }
    setHover(nearestPeak(x), event);
  }

  function onUp() {
    if (!drag) return;
    var a = Math.min(drag.x0, drag.x1), b = Math.max(drag.x0, drag.x1);
    drag = null;
    layers.selection.setAttribute('visibility', 'hidden');
    if (b - a >= 4) zoomTo(mzAt(a), mzAt(b));
  }

  function nearestPeak(x) {
    var peaks = state.peaks, mz = mzAt(x);
    var i = firstAtOrAbove(peaks, mz), best = null, bestDistance = Infinity;
    // Among the peaks within reach, the most intense wins: a tall stick beside a low one
    // is the one a reader points at.
    var reach = HOVER_PIXELS / PLOT_W * (scale.to - scale.from);
    for (var j = i - 1; j >= 0 && peaks[j].mz >= mz - reach; j--) consider(peaks[j]);
    for (j = i; j < peaks.length && peaks[j].mz <= mz + reach; j++) consider(peaks[j]);
    function consider(p) {
      if (p.mz < scale.from || p.mz > scale.to) return;
      var d = Math.abs(p.mz - mz);
      if (best === null || p.intensity > best.intensity ||
          (p.intensity === best.intensity && d < bestDistance)) { best = p; bestDistance = d; }
    }
    return best;
  }

  function setHover(peak, event) {
    var tip = byId('tooltip');
    state.hover = peak ? { mz: peak.mz, intensity: peak.intensity, mzText: peak.mzText, intensityText: peak.intensityText } : null;
    if (!peak) {
      tip.hidden = true;
      layers.hover.setAttribute('visibility', 'hidden');
      return;
    }
    var x = xOf(peak.mz);
    layers.hover.setAttribute('x1', x);
    layers.hover.setAttribute('x2', x);
    layers.hover.setAttribute('y1', yOf(0));
    layers.hover.setAttribute('y2', yOf(peak.intensity));
    layers.hover.setAttribute('visibility', 'visible');
    tip.textContent = 'm/z ' + peak.mzText + '  intensity ' + peak.intensityText;
    var plot = byId('plot').getBoundingClientRect();
    var left = event.clientX - plot.left + 12, top = event.clientY - plot.top - 28;
    if (left > plot.width - 170) left -= 190;
    tip.style.left = left + 'px';
    tip.style.top = Math.max(0, top) + 'px';
    tip.hidden = false;
  }

  function zoomTo(from, to) {
    if (!(to > from)) return;
    from = Math.max(state.full.from, from);
    to = Math.min(state.full.to, to);
    state.view = { from: from, to: to };
    draw();
  }

  function draw() {
    var peaks = state.peaks, view = state.view;
    var first = firstAtOrAbove(peaks, view.from), last = firstAtOrAbove(peaks, view.to);
    while (last < peaks.length && peaks[last].mz <= view.to) last++;
    var top = 0;
    for (var i = first; i < last; i++) if (peaks[i].intensity > top) top = peaks[i].intensity;
    scale = { from: view.from, to: view.to, top: top > 0 ? top * 1.12 : 1 };
    state.drawn = last - first;

    // One path holds every stick; past two peaks a pixel column only the column's highest
    // can be seen, so only that one is drawn (10,000 peaks stay one short path).
    var d = [], bottom = yOf(0).toFixed(1);
    if (last - first > 2 * PLOT_W) {
      var column = -1, highest = 0;
      for (i = first; i <= last; i++) {
        var c = i < last ? Math.floor(xOf(peaks[i].mz)) : -2;
        if (c !== column) {
          if (column >= 0) d.push('M' + column + '.5 ' + bottom + 'V' + yOf(highest).toFixed(1));
          column = c; highest = 0;
        }
        if (i < last && peaks[i].intensity > highest) highest = peaks[i].intensity;
      }
    } else {
      for (i = first; i < last; i++) d.push('M' + xOf(peaks[i].mz).toFixed(1) + ' ' + bottom + 'V' + yOf(peaks[i].intensity).toFixed(1));
    }
    layers.sticks.setAttribute('d', d.join(''));
    layers.sticks.setAttribute('data-peaks', String(state.drawn));

    drawAxes();
    drawPrecursor();
    drawLabels(first, last);
    setHover(null);
    byId('range').textContent = 'm/z ' + view.from.toFixed(2) + ' to ' + view.to.toFixed(2) +
      ', ' + state.drawn + (state.drawn === 1 ? ' peak' : ' peaks') + ' in view of ' + peaks.length;
  }

  function drawAxes() {
    var axes = layers.axes, grid = layers.grid;
    axes.textContent = '';
    grid.textContent = '';
    var x0 = M.left, y0 = M.top + PLOT_H;
    el('path', { d: 'M' + x0 + ' ' + M.top + 'V' + y0 + 'H' + (x0 + PLOT_W) }, axes);
    var xt = ticks(scale.from, scale.to, 9);
    xt.values.forEach(function (v) {
      var x = xOf(v);
      el('line', { x1: x, x2: x, y1: y0, y2: y0 + 5 }, axes);
      el('line', { x1: x, x2: x, y1: M.top, y2: y0 }, grid);
      el('text', { x: x, y: y0 + 19, 'text-anchor': 'middle' }, axes).textContent = tickText(v, xt.step);
    });
    var yt = ticks(0, scale.top, 6);
    yt.values.forEach(function (v) {
      var y = yOf(v);
      el('line', { x1: x0 - 5, x2: x0, y1: y, y2: y }, axes);
      if (v > 0) el('line', { x1: x0, x2: x0 + PLOT_W, y1: y, y2: y }, grid);
      el('text', { x: x0 - 8, y: y + 4, 'text-anchor': 'end' }, axes).textContent = tickText(v, yt.step);
    });
    el('text', { x: x0 + PLOT_W / 2, y: HEIGHT - 8, 'text-anchor': 'middle' }, axes).textContent = 'm/z (Th)';
    el('text', { transform: 'translate(16 ' + (M.top + PLOT_H / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, axes)
      .textContent = 'intensity (counts)';
  }

  function drawPrecursor() {
    var g = layers.precursor, p = state.precursor;
    g.textContent = '';
    if (!(p.mz >= scale.from && p.mz <= scale.to)) return;
    var x = xOf(p.mz);
    el('line', { x1: x, x2: x, y1: M.top, y2: M.top + PLOT_H }, g);
    el('path', { d: 'M' + (x - 6) + ' ' + (M.top - 12) + 'h12l-6 10z' }, g);
    var label = el('text', { x: x + 9, y: M.top - 4, class: 'precursor-label' }, g);
    label.textContent = 'precursor ' + p.mzText;
  }

  function drawLabels(first, last) {
    var g = layers.labels;
    g.textContent = '';
    var order = [];
    for (var i = first; i < last; i++) order.push(state.peaks[i]);
    order.sort(function (a, b) { return b.intensity - a.intensity || a.mz - b.mz; });
    var placed = [];
    for (i = 0; i < order.length && placed.length < MAX_LABELS; i++) {
      var p = order[i], x = xOf(p.mz);
      if (placed.some(function (q) { return Math.abs(q.x - x) < LABEL_GAP; })) continue;
      placed.push({ x: x, peak: p });
      var t = el('text', { x: x, y: Math.max(M.top + 10, yOf(p.intensity) - 5), 'text-anchor': 'middle',
                           class: 'peak-label', 'data-mz': p.mzText, 'data-intensity': p.intensityText }, g);
      t.textContent = p.mzText;
    }
    state.labels = placed.map(function (q) {
      return { mz: q.peak.mz, intensity: q.peak.intensity, mzText: q.peak.mzText, intensityText: q.peak.intensityText };
    });
  }

  function show(file, answer) {
    state.source = answer.source;
    state.precursor = answer.precursor;
    state.peaks = answer.peaks;
    var p = answer.precursor;
    byId('title').textContent = baseName(file) + ': precursor m/z ' + p.mzText + ', charge ' + p.charge;
    var from = answer.source === 3 ? 'from its PKL file ' + file
                                   : 'from the condensed run ' + runPath(file) + ' (its PKL file is gone)';
    byId('subtitle').textContent = answer.peaks.length + ' peaks, precursor intensity ' + p.intensityText + ', ' + from;
    byId('subtitle').setAttribute('data-source', answer.source === 3 ? 'pkl' : 'run');
    document.title = baseName(file) + ' - Spectrum - Korvane Verolith';
    if (answer.peaks.length === 0) {
      showMessage('warning', ['The spectrum has no peaks.']);
      return;
    }
    var lo = Math.min(answer.peaks[0].mz, p.mz), hi = Math.max(answer.peaks[answer.peaks.length - 1].mz, p.mz);
    var pad = Math.max((hi - lo) * 0.03, 1);
    state.full = { from: Math.max(0, lo - pad), to: hi + pad };
    state.view = { from: state.full.from, to: state.full.to };
    byId('plot').hidden = false;
    byId('controls').hidden = false;
    buildPlot();
    draw();
    state.status = 'drawn';
  }

  function answerUrl(file) {
    return '/lithbin/scanBinder?sifterMode=Scan-Binder&sifterDataFilename=' + encodeURIComponent(file) + '&LCMode=0';
  }

  function start() {
    var file = new URLSearchParams(window.location.search).get('file');
    state.file = file;
    if (file === null || file === '') {
      showMessage('warning', ['No spectrum chosen.', 'Open this page as spectrum.html?file=data/RUN/NAME.pkl, or use the View form of the front page.']);
      return;
    }
    byId('title').textContent = baseName(file);
    byId('raw-answer').setAttribute('href', answerUrl(file));
    fetch(answerUrl(file), { cache: 'no-store' }).then(function (response) {
      return response.text().then(function (body) { return { status: response.status, body: body }; });
    }).then(function (r) {
      if (r.status === 200) {
        var answer = parseAnswer(r.body);
        if (answer) { show(file, answer); return; }
        showMessage('error', ['The viewer\'s answer for this file could not be read.', { text: file, name: true }]);
      } else if (r.status === 404 && r.body.indexOf('Niether of the files exist') >= 0) {
        showMessage('error', ['Neither the PKL file nor its condensed run exists:',
                              { text: file, name: true }, { text: runPath(file), name: true }]);
      } else if (r.status === 404) {
        showMessage('warning', ['No spectrum: the condensed run holds no spectrum of this name, or it has no peaks.',
                                { text: file, name: true }]);
      } else if (r.status === 403) {
        showMessage('error', ['Path outside the data directory: the server only reads files below its data directory.',
                              { text: file, name: true }]);
      } else {
        var why = textOfPage(r.body).replace(/^Error Message\s*/, '');
        showMessage('error', ['The request failed (HTTP status ' + r.status + ').', { text: why || file, name: true }]);
      }
    }).catch(function (error) {
      showMessage('error', ['The request failed: the server could not be reached.', String(error && error.message || error)]);
    });
  }

  start();
})();
