// The spectrum page: asks the program for the viewer's answer of ?file=PATH (or ?usi=USI)
// and draws it as a stick plot in plain SVG. With &peptide=PROFORMA (and &tolerance=,
// &ions=, &losses=1) the program annotates the answer and the page only shows what it
// returns: mzPAF labels on the matched peaks in two colours (N-terminal and C-terminal
// ions), the sequence with its matched cleavages, the mass errors and the fragment table.
// Nothing of the annotation is computed here. Everything taken from the address or from
// the answer reaches the page as text (textContent), never as markup.
//
// The page's state is kept in window.spectrumPage, so what is drawn can be read back:
//   status      'loading', 'drawn' or 'message'
//   peaks       every peak of the answer, {mz, intensity, mzText, intensityText}, by m/z
//   view        the m/z range shown, {from, to}
//   drawn       the number of peaks inside the view
//   labels      the labelled peaks, most intense first
//   hover       the peak under the pointer, or null
//   annotated   whether a peptide annotates the peaks; then also
//   peptide, sequence, charge, tolerance, explained, bIons, yIons   the answer's summary
//   fragments   the fragment table, {name, mzText, matched}
//   usi         the USI of what is drawn, or null
//   axis        'counts' or 'relative'
//   timing      {fetchMs, parseMs, drawMs} of the last drawing
(function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var WIDTH = 960, HEIGHT = 440;
  var M = { left: 74, right: 18, top: 30, bottom: 52 };
  var PLOT_W = WIDTH - M.left - M.right, PLOT_H = HEIGHT - M.top - M.bottom;
  var MAX_LABELS = 10, LABEL_GAP = 42, HOVER_PIXELS = 8;

  var state = window.spectrumPage = {
    status: 'loading', file: null, source: null, precursor: null, peaks: [],
    view: null, full: null, drawn: 0, labels: [], hover: null, message: null,
    annotated: false, peptide: null, sequence: null, charge: null, tolerance: null, explained: null,
    bIons: null, yIons: null, fragments: [], usi: null, axis: 'counts', timing: null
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
  // one "m/z\tintensity" line per peak, with the peak's mzPAF annotation as a third field
  // when a peptide annotates it; then lines "name\tvalue..." (peptide, sequence, charge,
  // tolerance, usi, explained intensity, b ions, y ions, fragment).
  function parseAnswer(text) {
    var start = text.indexOf('filenameFontColor\t');
    if (start < 0) return null;
    var lines = text.slice(start).split('\n');
    var source = parseInt(lines[0].split('\t')[1], 10);
    var parent = (lines[1] || '').split('\t');
    if (parent.length < 3) return null;
    var peaks = [], info = {}, fragments = [];
    for (var i = 2; i < lines.length; i++) {
      var line = lines[i].replace(/\r$/, '');
      if (line === '') continue;
      var fields = line.split('\t');
      if (!/^[0-9.]/.test(fields[0])) {
        if (fields[0] === 'fragment') fragments.push({ name: fields[1], mzText: fields[2], mz: parseFloat(fields[2]), matched: fields[3] === '1' });
        else info[fields[0]] = fields.slice(1).join('\t');
        continue;
      }
      var mz = parseFloat(fields[0]), intensity = parseFloat(fields[1]);
      if (!isFinite(mz) || !isFinite(intensity)) return null;
      var peak = { mz: mz, intensity: intensity, mzText: fields[0], intensityText: fields[1] };
      if (fields.length > 2) peak.annotation = fields[2];
      peaks.push(peak);
    }
    peaks.sort(function (a, b) { return a.mz - b.mz; });
    return {
      source: source,
      precursor: { mz: parseFloat(parent[0]), mzText: parent[0], intensityText: parent[1], charge: parent[2] },
      peaks: peaks, info: info, fragments: fragments
    };
  }

  // "y5/0.0012,b3^2/-0.0040" -> [{name: 'y5', series: 'y', error: 0.0012, text: 'y5/0.0012'}, ...]; "?" -> [].
  function parseMzpaf(text) {
    if (!text || text === '?') return [];
    return text.split(',').map(function (one) {
      var slash = one.indexOf('/');
      var name = slash < 0 ? one : one.slice(0, slash);
      return { name: name, series: name.charAt(0), error: slash < 0 ? 0 : parseFloat(one.slice(slash + 1)), text: one };
    });
  }

  function seriesClass(series) { return 'abc'.indexOf(series) >= 0 ? 'n-ion' : 'xyz'.indexOf(series) >= 0 ? 'c-ion' : 'p-ion'; }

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

  var svg, layers = {}, scale = null, drag = null, listening = false;

  function buildPlot() {
    var plot = byId('plot');
    if (svg) svg.parentNode.removeChild(svg);
    svg = el('svg', { viewBox: '0 0 ' + WIDTH + ' ' + HEIGHT, role: 'img', 'aria-label': 'spectrum' });
    plot.insertBefore(svg, byId('tooltip'));
    el('rect', { x: M.left, y: M.top, width: PLOT_W, height: PLOT_H, fill: '#fff', class: 'background' }, svg);
    layers.grid = el('g', { class: 'grid' }, svg);
    layers.sticks = el('path', { class: 'sticks plain', d: '' }, svg);
    if (state.annotated) svg.setAttribute('class', 'annotated');
    // Matched peaks in the colour of their ion's end of the peptide.
    layers.nIons = el('path', { class: 'sticks n-ion', d: '' }, svg);
    layers.cIons = el('path', { class: 'sticks c-ion', d: '' }, svg);
    layers.pIons = el('path', { class: 'sticks p-ion', d: '' }, svg);
    layers.hover = el('line', { class: 'hover-stick', visibility: 'hidden' }, svg);
    layers.precursor = el('g', { class: 'precursor' }, svg);
    layers.labels = el('g', { class: 'labels' }, svg);
    layers.axes = el('g', { class: 'axis' }, svg);
    layers.selection = el('rect', { class: 'selection', visibility: 'hidden', y: M.top, height: PLOT_H }, svg);
    // Pointer events are caught by one transparent rectangle over the plot area.
    layers.catcher = el('rect', { x: M.left, y: M.top, width: PLOT_W, height: PLOT_H, fill: 'transparent',
                                  class: 'plot-area' }, svg);
    layers.catcher.addEventListener('mousedown', onDown);
    layers.catcher.addEventListener('mouseleave', function () { if (!drag) setHover(null); });
    layers.catcher.addEventListener('dblclick', function (e) { e.preventDefault(); zoomTo(state.full.from, state.full.to); });
    if (listening) return;
    listening = true;
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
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
    if (!scale || !svg) return;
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
    tip.textContent = 'm/z ' + peak.mzText + '  intensity ' + peak.intensityText +
      (peak.annotation && peak.annotation !== '?' ? '  ' + peak.annotation : '');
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

  function stick(p) { return 'M' + xOf(p.mz).toFixed(1) + ' ' + yOf(0).toFixed(1) + 'V' + yOf(p.intensity).toFixed(1); }

  function draw() {
    var peaks = state.peaks, view = state.view;
    var first = firstAtOrAbove(peaks, view.from), last = firstAtOrAbove(peaks, view.to);
    while (last < peaks.length && peaks[last].mz <= view.to) last++;
    var top = 0;
    for (var i = first; i < last; i++) if (peaks[i].intensity > top) top = peaks[i].intensity;
    scale = { from: view.from, to: view.to, top: top > 0 ? top * (state.annotated ? 1.25 : 1.12) : 1 };
    state.drawn = last - first;

    // One path holds every stick; past two peaks a pixel column only the column's highest
    // can be seen, so only that one is drawn (10,000 peaks stay one short path).
    var d = [], bottom = yOf(0).toFixed(1), colour = { 'n-ion': [], 'c-ion': [], 'p-ion': [] };
    var plain = function (p) { return !p.matches || p.matches.length === 0; };
    if (last - first > 2 * PLOT_W) {
      var column = -1, highest = 0;
      for (i = first; i <= last; i++) {
        var c = i < last ? Math.floor(xOf(peaks[i].mz)) : -2;
        if (c !== column) {
          if (column >= 0 && highest > 0) d.push('M' + column + '.5 ' + bottom + 'V' + yOf(highest).toFixed(1));
          column = c; highest = 0;
        }
        if (i < last && plain(peaks[i]) && peaks[i].intensity > highest) highest = peaks[i].intensity;
      }
    } else {
      for (i = first; i < last; i++) if (plain(peaks[i])) d.push(stick(peaks[i]));
    }
    for (i = first; i < last; i++)
      if (!plain(peaks[i])) colour[seriesClass(peaks[i].matches[0].series)].push(stick(peaks[i]));
    layers.sticks.setAttribute('d', d.join(''));
    layers.sticks.setAttribute('data-peaks', String(state.drawn));
    layers.nIons.setAttribute('d', colour['n-ion'].join(''));
    layers.cIons.setAttribute('d', colour['c-ion'].join(''));
    layers.pIons.setAttribute('d', colour['p-ion'].join(''));

    drawAxes();
    drawPrecursor();
    if (state.annotated) drawAnnotationLabels(first, last); else drawLabels(first, last);
    drawErrors(first, last);
    setHover(null);
    byId('range').textContent = 'm/z ' + view.from.toFixed(2) + ' to ' + view.to.toFixed(2) +
      ', ' + state.drawn + (state.drawn === 1 ? ' peak' : ' peaks') + ' in view of ' + peaks.length;
  }

  function basePeak() {
    var top = 0;
    state.peaks.forEach(function (p) { if (p.intensity > top) top = p.intensity; });
    return top > 0 ? top : 1;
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
    // Relative intensity is a percentage of the spectrum's base peak, whatever the view.
    var relative = state.axis === 'relative', unit = relative ? basePeak() / 100 : 1;
    var yt = ticks(0, scale.top / unit, 6);
    yt.values.forEach(function (v) {
      var y = yOf(v * unit);
      el('line', { x1: x0 - 5, x2: x0, y1: y, y2: y }, axes);
      if (v > 0) el('line', { x1: x0, x2: x0 + PLOT_W, y1: y, y2: y }, grid);
      el('text', { x: x0 - 8, y: y + 4, 'text-anchor': 'end', class: 'y-tick' }, axes).textContent =
        tickText(v, yt.step) + (relative ? '%' : '');
    });
    el('text', { x: x0 + PLOT_W / 2, y: HEIGHT - 8, 'text-anchor': 'middle' }, axes).textContent = 'm/z (Th)';
    el('text', { transform: 'translate(16 ' + (M.top + PLOT_H / 2) + ') rotate(-90)', 'text-anchor': 'middle',
                 class: 'y-title' }, axes)
      .textContent = relative ? 'relative intensity (% of base peak)' : 'intensity (counts)';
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

  // Every matched peak of the view is labelled with its ions' names, upright text set on
  // its side above the stick, so neighbouring labels do not cover each other.
  function drawAnnotationLabels(first, last) {
    var g = layers.labels;
    g.textContent = '';
    var labelled = [];
    for (var i = first; i < last; i++) {
      var p = state.peaks[i];
      if (!p.matches || p.matches.length === 0) continue;
      var x = xOf(p.mz), y = yOf(p.intensity) - 4;
      var t = el('text', { x: x + 4, y: y, transform: 'rotate(-90 ' + (x + 4).toFixed(1) + ' ' + y.toFixed(1) + ')',
                           class: 'peak-label annotation ' + seriesClass(p.matches[0].series),
                           'data-mz': p.mzText, 'data-intensity': p.intensityText, 'data-mzpaf': p.annotation }, g);
      t.textContent = p.matches.map(function (m) { return m.name; }).join(',');
      labelled.push({ mz: p.mz, intensity: p.intensity, mzText: p.mzText, intensityText: p.intensityText,
                      annotation: p.annotation });
    }
    state.labels = labelled;
  }

  // The mass errors of the matched peaks, on the main plot's m/z scale.
  function drawErrors(first, last) {
    var box = byId('errors');
    box.textContent = '';
    box.hidden = !state.annotated;
    if (!state.annotated) return;
    var h = 130, top = 12, bottom = 28, inner = h - top - bottom;
    var ppm = /ppm$/.test(state.tolerance || ''), limit = parseFloat(state.tolerance) || 0.02;
    var e = el('svg', { viewBox: '0 0 ' + WIDTH + ' ' + h, role: 'img', 'aria-label': 'mass errors' }, box);
    var points = [];
    for (var i = first; i < last; i++) {
      var p = state.peaks[i];
      (p.matches || []).forEach(function (m) { points.push({ x: xOf(p.mz), error: m.error, series: m.series, name: m.name }); });
    }
    points.forEach(function (q) { if (Math.abs(q.error) > limit) limit = Math.abs(q.error); });
    var yE = function (v) { return top + inner / 2 - v / limit * inner / 2; };
    var g = el('g', { class: 'axis' }, e);
    el('path', { d: 'M' + M.left + ' ' + top + 'V' + (top + inner) + 'H' + (M.left + PLOT_W) }, g);
    el('line', { x1: M.left, x2: M.left + PLOT_W, y1: yE(0), y2: yE(0), class: 'zero' }, g);
    [-limit, 0, limit].forEach(function (v) {
      el('text', { x: M.left - 8, y: yE(v) + 4, 'text-anchor': 'end' }, g).textContent =
        (ppm ? v.toFixed(1) : v.toFixed(4));
    });
    el('text', { transform: 'translate(16 ' + (top + inner / 2) + ') rotate(-90)', 'text-anchor': 'middle' }, g)
      .textContent = ppm ? 'error (ppm)' : 'error (Da)';
    points.forEach(function (q) {
      el('circle', { cx: q.x.toFixed(1), cy: yE(q.error).toFixed(1), r: 3, class: 'error-point ' + seriesClass(q.series),
                     'data-name': q.name, 'data-error': String(q.error) }, e);
    });
  }

  // The sequence with a mark at each cleavage a matched ion shows: below and to the left
  // for an N-terminal ion (a, b, c), above and to the right for a C-terminal one (x, y, z).
  function drawSequence() {
    var box = byId('sequence');
    box.textContent = '';
    box.hidden = !state.annotated;
    if (!state.annotated) return;
    var seq = state.sequence, n = seq.length, step = Math.min(34, (WIDTH - 40) / Math.max(1, n));
    var w = step * n + 40, h = 64, x0 = 20, mid = 36;
    var s = el('svg', { viewBox: '0 0 ' + w + ' ' + h, role: 'img', 'aria-label': 'sequence', width: w, height: h }, box);
    var nSites = {}, cSites = {};
    state.peaks.forEach(function (p) {
      (p.matches || []).forEach(function (m) {
        var k = /^([abcxyz])(\d+)/.exec(m.name);
        if (!k) return;
        var ordinal = parseInt(k[2], 10);
        if ('abc'.indexOf(k[1]) >= 0) nSites[ordinal] = true; else cSites[n - ordinal] = true;
      });
    });
    for (var i = 0; i < n; i++) {
      el('text', { x: x0 + step * (i + 0.5), y: mid + 6, 'text-anchor': 'middle', class: 'residue' }, s).textContent = seq.charAt(i);
    }
    var marks = [];
    for (var site = 1; site < n; site++) {
      var x = x0 + step * site;
      if (nSites[site]) {
        el('path', { d: 'M' + x + ' ' + (mid - 10) + 'V' + (mid + 14) + 'h-8', class: 'cleavage n-ion', 'data-site': site }, s);
        marks.push('b' + site);
      }
      if (cSites[site]) {
        el('path', { d: 'M' + x + ' ' + (mid + 10) + 'V' + (mid - 14) + 'h8', class: 'cleavage c-ion', 'data-site': site }, s);
        marks.push('y' + (n - site));
      }
    }
    state.cleavages = marks;
  }

  // Every b and y ion's m/z at every charge, as the program lists them, matched ones
  // marked: one row per residue, b ions to its left, y ions to its right.
  function drawFragmentTable() {
    var box = byId('fragments');
    box.textContent = '';
    box.hidden = !state.annotated || state.fragments.length === 0;
    if (box.hidden) return;
    var seq = state.sequence, n = seq.length, b = {}, y = {}, charges = 1;
    state.fragments.forEach(function (f) {
      var k = /^([by])(\d+)(?:\^(\d+))?$/.exec(f.name);
      if (!k) return;
      var z = k[3] ? parseInt(k[3], 10) : 1;
      if (z > charges) charges = z;
      (k[1] === 'b' ? b : y)[k[2] + '^' + z] = f;
    });
    var table = document.createElement('table');
    table.className = 'fragment-table';
    var head = table.createTHead().insertRow();
    var headers = ['#'];
    for (var z = 1; z <= charges; z++) headers.push('b' + (z > 1 ? '^' + z : ''));
    headers.push('');
    for (z = 1; z <= charges; z++) headers.push('y' + (z > 1 ? '^' + z : ''));
    headers.push('#');
    headers.forEach(function (t) { var th = document.createElement('th'); th.textContent = t; head.appendChild(th); });
    var body = table.createTBody();
    function cell(row, f, cls) {
      var td = row.insertCell();
      if (!f) return;
      td.textContent = f.mzText;
      td.className = cls + (f.matched ? ' matched' : '');
      td.setAttribute('data-name', f.name);
    }
    for (var i = 1; i <= n; i++) {
      var row = body.insertRow();
      row.insertCell().textContent = String(i);
      for (z = 1; z <= charges; z++) cell(row, b[i + '^' + z], 'n-ion');
      var aa = row.insertCell();
      aa.textContent = seq.charAt(i - 1);
      aa.className = 'residue';
      for (z = 1; z <= charges; z++) cell(row, y[(n - i + 1) + '^' + z], 'c-ion');
      row.insertCell().textContent = String(n - i + 1);
    }
    box.appendChild(table);
  }

  var EXPORT_STYLE =
    '.axis line,.axis path{stroke:#1d2430;stroke-width:1;fill:none}.axis text{fill:#1d2430;font:12px sans-serif}' +
    '.grid line{stroke:#e4e8ee;stroke-width:1}.sticks{stroke:#1f5fa8;stroke-width:1;fill:none}.annotated .plain{stroke:#8a94a3}' +
    '.sticks.n-ion{stroke:#1f5fa8;stroke-width:1.6}.sticks.c-ion{stroke:#c0392b;stroke-width:1.6}' +
    '.sticks.p-ion{stroke:#7d3c98;stroke-width:1.6}.precursor line{stroke:#c0392b;stroke-dasharray:5 4}' +
    '.precursor text,.precursor path{fill:#c0392b;font:12px sans-serif}.peak-label{fill:#1d2430;font:11px sans-serif}' +
    '.peak-label.n-ion{fill:#1f5fa8}.peak-label.c-ion{fill:#c0392b}.peak-label.p-ion{fill:#7d3c98}';

  // The plot as a standalone SVG document, without the pointer's layers.
  function svgText() {
    var copy = svg.cloneNode(true);
    ['.plot-area', '.selection', '.hover-stick'].forEach(function (sel) {
      var node = copy.querySelector(sel);
      if (node) node.parentNode.removeChild(node);
    });
    copy.setAttribute('xmlns', SVG);
    copy.setAttribute('width', WIDTH);
    copy.setAttribute('height', HEIGHT);
    var style = document.createElementNS(SVG, 'style');
    style.textContent = EXPORT_STYLE;
    copy.insertBefore(style, copy.firstChild);
    return new XMLSerializer().serializeToString(copy);
  }

  function pngDataUrl() {
    return new Promise(function (resolve, reject) {
      var image = new Image();
      image.onload = function () {
        var canvas = document.createElement('canvas');
        canvas.width = WIDTH * 2;
        canvas.height = HEIGHT * 2;
        var context = canvas.getContext('2d');
        context.fillStyle = '#fff';
        context.fillRect(0, 0, canvas.width, canvas.height);
        context.drawImage(image, 0, 0, canvas.width, canvas.height);
        resolve(canvas.toDataURL('image/png'));
      };
      image.onerror = function () { reject(new Error('the plot could not be drawn as an image')); };
      image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svgText());
    });
  }

  function saveName(extension) {
    var name = state.usi || (state.file ? baseName(state.file) : 'spectrum');
    return name.replace(/[^A-Za-z0-9._-]+/g, '_') + extension;
  }

  function download(href, name) {
    var a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
  }

  window.spectrumPageExport = { svg: svgText, png: pngDataUrl };

  function copyUsi() {
    var text = state.usi, button = byId('usi-copy');
    var done = function () { button.textContent = 'Copied'; setTimeout(function () { button.textContent = 'Copy'; }, 1500); };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, fallback);
    } else {
      fallback();
    }
    function fallback() {
      var range = document.createRange();
      range.selectNodeContents(byId('usi-text'));
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      if (document.execCommand('copy')) done();
    }
  }

  function showSummary() {
    var box = byId('summary');
    box.hidden = !state.annotated;
    if (!state.annotated) return;
    box.textContent = state.peptide + ' at charge ' + state.charge + ': ' +
      (parseFloat(state.explained) * 100).toFixed(1) + '% of the intensity explained, b ions ' + state.bIons +
      ', y ions ' + state.yIons + ' (tolerance ' + state.tolerance + ')';
  }

  function show(name, answer, byUsi) {
    var started = performance.now();
    state.source = answer.source;
    state.precursor = answer.precursor;
    state.peaks = answer.peaks;
    var info = answer.info;
    state.annotated = info.peptide !== undefined;
    state.peptide = info.peptide === undefined ? null : info.peptide;
    state.sequence = info.sequence === undefined ? null : info.sequence;
    state.charge = info.charge === undefined ? null : info.charge;
    state.tolerance = info.tolerance === undefined ? null : info.tolerance;
    state.explained = info['explained intensity'] === undefined ? null : info['explained intensity'];
    state.bIons = info['b ions'] === undefined ? null : info['b ions'];
    state.yIons = info['y ions'] === undefined ? null : info['y ions'];
    state.fragments = answer.fragments;
    state.usi = info.usi || null;
    state.cleavages = [];
    answer.peaks.forEach(function (p) { p.matches = parseMzpaf(p.annotation); });
    var p = answer.precursor;
    byId('title').textContent = (byUsi ? name : baseName(name)) + ': precursor m/z ' + p.mzText + ', charge ' + p.charge;
    var from = byUsi ? 'from the run the USI names'
                     : answer.source === 3 ? 'from its PKL file ' + name
                                           : 'from the condensed run ' + runPath(name) + ' (its PKL file is gone)';
    byId('subtitle').textContent = answer.peaks.length + ' peaks, precursor intensity ' + p.intensityText + ', ' + from;
    byId('subtitle').setAttribute('data-source', answer.source === 3 ? 'pkl' : 'run');
    document.title = (byUsi ? name : baseName(name)) + ' - Spectrum - Korvane Verolith';
    // A USI's interpretation is the peptide the box starts from.
    if (state.peptide && !byId('peptide-input').value) byId('peptide-input').value = state.peptide;
    byId('usi').hidden = !state.usi;
    byId('usi-text').textContent = state.usi || '';
    showSummary();
    if (answer.peaks.length === 0) {
      showMessage('warning', ['The spectrum has no peaks.']);
      return;
    }
    byId('message').hidden = true;
    var lo = Math.min(answer.peaks[0].mz, p.mz), hi = Math.max(answer.peaks[answer.peaks.length - 1].mz, p.mz);
    var pad = Math.max((hi - lo) * 0.03, 1);
    state.full = { from: Math.max(0, lo - pad), to: hi + pad };
    state.view = { from: state.full.from, to: state.full.to };
    byId('plot').hidden = false;
    byId('controls').hidden = false;
    buildPlot();
    drawSequence();
    draw();
    drawFragmentTable();
    state.timing.drawMs = Math.round(performance.now() - started);
    state.status = 'drawn';
  }

  // The request of the page's address: file= or usi=, and the annotation's parameters.
  function answerUrl(params) {
    var url = '/lithbin/scanBinder?sifterMode=Scan-Binder&LCMode=0';
    if (params.usi) url += '&usi=' + encodeURIComponent(params.usi);
    else url += '&sifterDataFilename=' + encodeURIComponent(params.file);
    // A USI's own interpretation annotates too, so the table is asked for either way.
    if (params.peptide) url += '&peptide=' + encodeURIComponent(params.peptide);
    if (params.tolerance) url += '&tolerance=' + encodeURIComponent(params.tolerance);
    if (params.ions) url += '&ions=' + encodeURIComponent(params.ions);
    if (params.losses) url += '&losses=1';
    return url + '&fragmentTable=1&showUsi=1';
  }

  function readParams() {
    var q = new URLSearchParams(window.location.search);
    return { file: q.get('file'), usi: q.get('usi'), peptide: q.get('peptide'), tolerance: q.get('tolerance'),
             ions: q.get('ions'), losses: q.get('losses') === '1' };
  }

  function load(params) {
    var name = params.usi || params.file;
    var byUsi = !!params.usi;
    state.status = 'loading';
    state.file = params.file;
    state.timing = { fetchMs: null, drawMs: null };
    byId('title').textContent = byUsi ? name : baseName(name);
    byId('raw-answer').setAttribute('href', answerUrl(params));
    byId('peptide-input').value = params.peptide || '';
    byId('tolerance-input').value = params.tolerance || '';
    var asked = performance.now();
    fetch(answerUrl(params), { cache: 'no-store' }).then(function (response) {
      return response.text().then(function (body) { return { status: response.status, body: body }; });
    }).then(function (r) {
      state.timing.fetchMs = Math.round(performance.now() - asked);
      var why = textOfPage(r.body).replace(/^Error Message\s*/, '');
      if (r.status === 200) {
        var answer = parseAnswer(r.body);
        if (answer) { show(name, answer, byUsi); return; }
        showMessage('error', ['The viewer\'s answer for this ' + (byUsi ? 'USI' : 'file') + ' could not be read.', { text: name, name: true }]);
      } else if (r.status === 400) {
        showMessage('error', ['The request cannot be read:', { text: why || name, name: true }]);
      } else if (r.status === 404 && r.body.indexOf('Niether of the files exist') >= 0) {
        showMessage('error', ['Neither the PKL file nor its condensed run exists:',
                              { text: name, name: true }, { text: runPath(name), name: true }]);
      } else if (r.status === 404 && byUsi && why) {
        showMessage('warning', ['No spectrum: ' + why.replace(/^No spectrum for the USI /, 'nothing for '), { text: name, name: true }]);
      } else if (r.status === 404) {
        showMessage('warning', ['No spectrum: the condensed run holds no spectrum of this name, or it has no peaks.',
                                { text: name, name: true }]);
      } else if (r.status === 403) {
        showMessage('error', ['Path outside the data directory: the server only reads files below its data directory.',
                              { text: name, name: true }]);
      } else {
        showMessage('error', ['The request failed (HTTP status ' + r.status + ').', { text: why || name, name: true }]);
      }
    }).catch(function (error) {
      showMessage('error', ['The request failed: the server could not be reached.', String(error && error.message || error)]);
    });
  }

  function start() {
    var params = readParams();
    if ((params.file === null || params.file === '') && (params.usi === null || params.usi === '')) {
      state.file = params.file;
      showMessage('warning', ['No spectrum chosen.', 'Open this page as spectrum.html?file=data/RUN/NAME.pkl, or use the View form of the front page.']);
      return;
    }
    // A new peptide redraws the same spectrum; the address keeps it, so the page can be
    // shared as it stands.
    byId('annotate').addEventListener('submit', function (event) {
      event.preventDefault();
      var q = new URLSearchParams(window.location.search);
      var peptide = byId('peptide-input').value.trim(), tolerance = byId('tolerance-input').value.trim();
      if (peptide) q.set('peptide', peptide); else q.delete('peptide');
      if (tolerance) q.set('tolerance', tolerance); else q.delete('tolerance');
      history.replaceState(null, '', '?' + q.toString());
      load(readParams());
    });
    byId('axis').addEventListener('change', function () {
      state.axis = byId('axis').value;
      if (state.status === 'drawn') draw();
    });
    byId('save-svg').addEventListener('click', function () {
      download(URL.createObjectURL(new Blob([svgText()], { type: 'image/svg+xml' })), saveName('.svg'));
    });
    byId('save-png').addEventListener('click', function () {
      pngDataUrl().then(function (url) { download(url, saveName('.png')); });
    });
    byId('usi-copy').addEventListener('click', copyUsi);
    load(params);
  }

  start();
})();
