// The front page as a workbench. It lists the data directory through the program's
// listing request, brings files in with the upload request, and runs every job with a
// POST through fetch, reading the program's answer as it streams: a progress bar from the
// per-scan lines, a summary at the end, and the program's own lines, as they came, in a
// panel. The program's answers are never changed; everything here is in the page.
//
// The page's state is kept in window.workbench (the listing, the scans shown, the job and
// the upload), which the browser tests read.
(function () {
  'use strict';
  var PROGRAM = '/lithbin/scanBinder';
  var SPECTRUM = '/lithhtml/spectrum.html';
  var DATA = 'data/';
  // Files of one upload request: the program holds each open until the request is whole.
  var UPLOAD_BATCH = 50;
  var LINKS_SHOWN = 20;

  var state = { directory: null, listing: null, scans: null, job: null, upload: null, example: null, busy: false };
  window.workbench = state;

  function $(id) { return document.getElementById(id); }

  // Elements are built with text content only: names from the server never become markup.
  function el(tag, attributes, text) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      if (name === 'onclick') node.addEventListener('click', attributes[name]);
      else node.setAttribute(name, attributes[name]);
    });
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  function show(node, kind, text) {
    node.hidden = false;
    node.className = 'message' + (kind ? ' ' + kind : '');
    node.textContent = text;
  }

  // The request's entries: empty optional values are left out, as if not given.
  function requestBody(params) {
    var body = new URLSearchParams();
    body.append('sifterMode', 'Scan-Binder');
    Object.keys(params).forEach(function (name) {
      var value = params[name];
      if (value !== undefined && value !== null && String(value) !== '') body.append(name, String(value));
    });
    return body;
  }

  // The words of an error page (the program's HTML page), without its markup.
  function pageText(text) {
    var doc = new DOMParser().parseFromString(text, 'text/html');
    var title = doc.querySelector('h2');
    if (title) title.remove();
    return (doc.body ? doc.body.textContent : text).replace(/\s+\n/g, '\n').trim();
  }

  // A read-only request of the program: {ok, status, data} for JSON, else {ok: false,
  // status, message} with the error page's words.
  function ask(params) {
    return fetch(PROGRAM + '?' + requestBody(params).toString()).then(function (response) {
      return response.text().then(function (text) {
        var type = response.headers.get('Content-Type') || '';
        if (response.ok && type.indexOf('application/json') === 0) {
          return { ok: true, status: response.status, data: JSON.parse(text) };
        }
        return { ok: false, status: response.status, message: pageText(text) || ('HTTP status ' + response.status) };
      });
    }, function (error) {
      return { ok: false, status: 0, message: 'The request failed: ' + error.message };
    });
  }

  function closeDirectory(path) { return path === '' || path.charAt(path.length - 1) === '/' ? path : path + '/'; }
  function runBase(path) { return path.replace(/\.(mzXML|mzML)$/, ''); }
  function parentOf(path) {
    var trimmed = path.replace(/\/+$/, '');
    var slash = trimmed.lastIndexOf('/');
    return slash < 0 ? '' : trimmed.slice(0, slash + 1);
  }
  function nameOf(path) {
    var trimmed = path.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1);
  }
  function spectrumUrl(file) { return SPECTRUM + '?file=' + encodeURIComponent(file); }
  function isRun(kind) { return kind === 'mzXML' || kind === 'mzML'; }

  function sizeText(bytes) {
    if (bytes === undefined) return '';
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    if (bytes < 1024 * 1024 * 1024) return (bytes / 1024 / 1024).toFixed(1) + ' MB';
    return (bytes / 1024 / 1024 / 1024).toFixed(2) + ' GB';
  }

  var KIND_NAMES = { pkl: 'PKL file', dta: 'DTA file', mic: 'MIC file', mgf: 'MGF file', mzXML: 'mzXML run',
    mzML: 'mzML run', other: 'other', folder: 'folder', outside: 'link out of the data directory' };

  function kindText(entry) {
    if (entry.type === 'directory') {
      if (entry.kind === 'folder') return 'folder';
      return entry.kind.replace('-folder', '').toUpperCase() + ' folder (' + entry.files + ' files)';
    }
    var text = KIND_NAMES[entry.kind] || entry.kind;
    if (isRun(entry.kind)) text += entry.scans === null ? ' (no usable index)' : ' (' + entry.scans + ' scans)';
    if (entry.link) text += ', link';
    return text;
  }

  // ---- the listing -------------------------------------------------------------------

  function renderCrumbs(directory) {
    var crumbs = $('crumbs');
    clear(crumbs);
    var parts = directory.replace(/\/$/, '').split('/');
    var path = '';
    parts.forEach(function (part, i) {
      path += part + '/';
      var target = path;
      if (i === parts.length - 1) crumbs.appendChild(el('span', { 'class': 'here' }, part + '/'));
      else crumbs.appendChild(el('a', { href: '#', onclick: function (e) { e.preventDefault(); openDirectory(target, 0); } }, part + '/'));
    });
  }

  function actionButton(label, handler, title) {
    var attributes = { type: 'button', onclick: handler };
    if (title) attributes.title = title;
    return el('button', attributes, label);
  }

  function entryRow(directory, entry) {
    var path = directory + entry.name;
    var row = el('tr', { 'data-name': entry.name, 'data-kind': entry.kind, 'data-type': entry.type });
    var name = el('td', { 'class': 'name' });
    if (entry.type === 'directory') {
      name.appendChild(el('a', { href: '#', 'class': 'folder', onclick: function (e) { e.preventDefault(); openDirectory(path + '/', 0); } },
        entry.name + '/'));
    } else {
      name.textContent = entry.name;
    }
    if (entry.kind === 'outside') row.className = 'outside';
    row.appendChild(name);
    row.appendChild(el('td', { 'class': 'kind' }, kindText(entry)));
    row.appendChild(el('td', { 'class': 'number' }, sizeText(entry.size)));
    row.appendChild(el('td', { 'class': 'mtime' }, entry.mtime ? entry.mtime.replace('T', ' ').replace(/:\d\dZ$/, '') : ''));
    var actions = el('td', { 'class': 'actions' });
    if (entry.type === 'directory' && /^(pkl|dta|mic)-folder$/.test(entry.kind)) {
      var kind = entry.kind.replace('-folder', '');
      actions.appendChild(actionButton('Condense', function () { condenseFolder(directory, entry.name, kind); },
        'Every ' + kind.toUpperCase() + ' file of this folder into ' + directory + entry.name + '.mzXML'));
    }
    if (entry.type === 'file' && isRun(entry.kind)) {
      actions.appendChild(actionButton('Scans', function () { showScans(path, 0); }));
      if (entry.kind === 'mzXML') {
        actions.appendChild(actionButton('Expand', function () { expandRun(path); },
          'One PKL file per scan into a new folder ' + runBase(path) + '.expanded/'));
        actions.appendChild(actionButton('Check', function () { checkRun(path); }));
      }
    }
    if (entry.type === 'file' && (entry.kind === 'pkl' || entry.kind === 'dta' || entry.kind === 'mic')) {
      actions.appendChild(el('a', { href: spectrumUrl(path), 'class': 'view' }, 'View'));
    }
    row.appendChild(actions);
    return row;
  }

  function renderPager(prefix, data, onPage) {
    var pager = $(prefix + '-pager');
    var count = data.count;
    pager.hidden = data.total <= count && data.offset === 0;
    $(prefix + '-range').textContent = data.total === 0 ? 'none' :
      (data.offset + 1) + '-' + (data.offset + count) + ' of ' + data.total;
    var previous = $(prefix + '-prev');
    var next = $(prefix + '-next');
    previous.disabled = data.offset === 0;
    next.disabled = data.next === null;
    previous.onclick = function () { onPage(Math.max(0, data.offset - 1000)); };
    next.onclick = function () { if (data.next !== null) onPage(data.next); };
  }

  function openDirectory(directory, offset) {
    directory = closeDirectory(directory);
    return ask({ listDir: directory, listOffset: offset || '' }).then(function (answer) {
      var message = $('listing-message');
      if (!answer.ok) {
        show(message, 'error', answer.message);
        state.listing = { error: answer.message, status: answer.status, directory: directory };
        return answer;
      }
      message.hidden = true;
      var data = answer.data;
      state.directory = data.directory;
      state.listing = data;
      renderCrumbs(data.directory);
      var body = $('listing').tBodies[0];
      clear(body);
      if (data.parent !== null) {
        var up = el('tr', { 'class': 'parent' });
        var cell = el('td', { 'class': 'name', colspan: '5' });
        cell.appendChild(el('a', { href: '#', 'class': 'folder', onclick: function (e) { e.preventDefault(); openDirectory(data.parent, 0); } }, '../'));
        up.appendChild(cell);
        body.appendChild(up);
      }
      data.entries.forEach(function (entry) { body.appendChild(entryRow(data.directory, entry)); });
      if (data.entries.length === 0) body.appendChild(el('tr', {}, '')).appendChild(el('td', { colspan: '5' }, 'This folder is empty.'));
      renderPager('listing', data, function (next) { openDirectory(data.directory, next); });
      return answer;
    });
  }

  // ---- a run's scans -----------------------------------------------------------------

  function showScans(run, offset) {
    return ask({ scanTable: run, listOffset: offset || '' }).then(function (answer) {
      var box = $('scans-box');
      box.hidden = false;
      $('scans-title').textContent = 'Scans of ' + run;
      var body = $('scans').tBodies[0];
      clear(body);
      var message = $('scans-message');
      if (!answer.ok) {
        show(message, 'error', answer.message);
        state.scans = { error: answer.message, status: answer.status, run: run };
        return answer;
      }
      message.hidden = true;
      var data = answer.data;
      state.scans = data;
      var folder = runBase(run) + '/';
      data.scans.forEach(function (scan) {
        var row = el('tr', { 'data-scan': scan.scan });
        [scan.scan, scan.num, scan.msLevel, scan.precursorMz.toFixed(4), scan.charge, scan.peaks].forEach(function (value) {
          row.appendChild(el('td', { 'class': 'number' }, value));
        });
        var cell = el('td', { 'class': 'name' });
        if (scan.file !== undefined) cell.appendChild(el('a', { href: spectrumUrl(folder + scan.file), 'class': 'spectrum' }, scan.file));
        row.appendChild(cell);
        body.appendChild(row);
      });
      renderPager('scans', data, function (next) { showScans(run, next); });
      if (offset === 0 || offset === undefined) box.scrollIntoView({ block: 'nearest' });
      return answer;
    });
  }

  // ---- jobs --------------------------------------------------------------------------

  // What the lines of each job tell while they stream: its total, and one line per scan
  // or file done.
  var READERS = {
    condense: {
      total: /NumQueryFiles: (\d+)/,
      done: /^<BR>(\d+) \S/,
    },
    expand: {
      total: /Found (\d+) scans/,
      done: /^<BR>Wrote file: (.*?) peaksCount read /,
    },
    check: { total: null, done: null },
  };
  var STOP_LINES = /^(<BR>)?(Can not parse|No file written|File dose not exist|Sha1 calculation|Niether of the files)/;

  function firstErrorOf(job) {
    var at = job.raw.indexOf('<h2 align="center" >Error Message</h2>');
    if (at >= 0) return pageText(job.raw.slice(job.raw.lastIndexOf('<html', at) >= 0 ? job.raw.lastIndexOf('<html', at) : at));
    if (job.status !== 200) return pageText(job.raw) || ('HTTP status ' + job.status);
    for (var i = 0; i < job.lines.length; ++i) {
      if (STOP_LINES.test(job.lines[i])) return pageText(job.lines.slice(i).join('\n'));
    }
    return null;
  }

  function renderProgress(job) {
    var bar = $('job-progress');
    if (job.total !== null && job.total > 0) {
      bar.max = job.total;
      bar.value = Math.min(job.done, job.total);
      $('job-count').textContent = job.done + ' of ' + job.total + (job.kind === 'expand' ? ' files' : ' scans');
    } else if (!job.finished) {
      bar.removeAttribute('value');
    }
    $('job-lines').textContent = job.raw;
  }

  function readLines(job, reader, last) {
    // Only whole lines are read; the rest waits for the next piece, or the end.
    var end = last ? job.raw.length : job.raw.lastIndexOf('\n');
    if (end < job.scanned || (last && end === job.scanned)) return;
    var text = job.raw.slice(job.scanned, end);
    job.scanned = end + 1;
    text.split('\n').forEach(function (line) {
      job.lines.push(line);
      if (reader.total && job.total === null) {
        var total = reader.total.exec(line);
        if (total) job.total = Number(total[1]);
      }
      var done = reader.done && reader.done.exec(line);
      if (done) {
        job.done += 1;
        if (job.kind === 'expand') job.files.push(done[1]);
      }
    });
  }

  function runJob(kind, title, params, after) {
    if (state.busy) return Promise.resolve(null);
    state.busy = true;
    state.jobCount = (state.jobCount || 0) + 1;
    var job = { kind: kind, title: title, params: params, raw: '', lines: [], scanned: 0, total: null, done: 0,
      files: [], status: null, finished: false, error: null, started: Date.now(), seconds: null, summary: null };
    state.job = job;
    var panel = $('job');
    panel.hidden = false;
    $('job-title').textContent = title;
    $('job-state').textContent = 'running';
    $('job-state').className = '';
    $('job-progress').value = 0;
    $('job-count').textContent = '';
    clear($('job-summary'));
    clear($('job-links'));
    $('job-error').hidden = true;
    $('job-lines').textContent = '';
    panel.scrollIntoView({ block: 'nearest' });
    var reader = READERS[kind];
    var decoder = new TextDecoder('utf-8');
    var pending = false;
    function schedule() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; renderProgress(job); });
    }
    return fetch(PROGRAM, { method: 'POST', body: requestBody(params) }).then(function (response) {
      job.status = response.status;
      var stream = response.body.getReader();
      function pump() {
        return stream.read().then(function (piece) {
          if (piece.done) {
            job.raw += decoder.decode();
            return;
          }
          job.raw += decoder.decode(piece.value, { stream: true });
          readLines(job, reader);
          schedule();
          return pump();
        });
      }
      return pump();
    }).catch(function (error) {
      job.error = 'The request failed: ' + error.message;
    }).then(function () {
      readLines(job, reader, true);  // the last line, which has no line feed after it
      job.finished = true;
      job.seconds = (Date.now() - job.started) / 1000;
      if (!job.error) job.error = firstErrorOf(job);
      renderProgress(job);
      return after ? after(job) : null;
    }).then(function () {
      finishJob(job);
      state.busy = false;
      return job;
    });
  }

  function finishJob(job) {
    var stateText = $('job-state');
    stateText.textContent = job.error ? 'failed' : 'done';
    stateText.className = job.error ? 'failed' : 'done';
    if (job.error) show($('job-error'), 'error', job.error);
    var summary = $('job-summary');
    var list = el('dl');
    (job.summary || []).forEach(function (item) {
      list.appendChild(el('dt', {}, item[0]));
      list.appendChild(el('dd', {}, item[1]));
    });
    list.appendChild(el('dt', {}, 'Time taken'));
    list.appendChild(el('dd', {}, job.seconds.toFixed(2) + ' s'));
    summary.appendChild(list);
    if (job.total !== null && !job.error) {
      $('job-progress').max = Math.max(job.total, 1);
      $('job-progress').value = job.done;
    } else if (job.total === null) {
      $('job-progress').max = 1;
      $('job-progress').value = job.error ? 0 : 1;
    }
  }

  function linkItem(text, href, handler) {
    var item = el('li');
    var attributes = { href: href };
    if (handler) attributes.onclick = function (e) { e.preventDefault(); handler(); };
    item.appendChild(el('a', attributes, text));
    $('job-links').appendChild(item);
  }

  // The entry of a path in its directory's first pages, or null.
  function findEntry(path) {
    return ask({ listDir: parentOf(path) || './' }).then(function (answer) {
      if (!answer.ok) return null;
      var name = nameOf(path);
      for (var i = 0; i < answer.data.entries.length; ++i) if (answer.data.entries[i].name === name) return answer.data.entries[i];
      return null;
    });
  }

  function condense(params, output, title) {
    return runJob('condense', title, params, function (job) {
      return findEntry(output).then(function (entry) {
        job.summary = [['Run', output], ['Scans written', String(job.done) + (job.total !== null ? ' of ' + job.total : '')]];
        if (entry && !job.error) {
          job.summary.push(['Size', sizeText(entry.size) + ' (' + entry.size + ' bytes)']);
          if (entry.scans !== undefined && entry.scans !== null) job.summary.push(['Scans in its index', String(entry.scans)]);
          linkItem('Browse the scans of ' + output, '#', function () { showScans(output, 0); });
          var folder = params.queryDir;
          linkItem('Open the folder of ' + output, '#', function () { openDirectory(parentOf(output), 0); });
          if (folder) job.summary.push(['From', folder]);
        }
        if (state.directory === parentOf(output)) return openDirectory(state.directory, state.listing ? state.listing.offset : 0);
        return null;
      });
    });
  }

  // Every name of one kind in a folder, through every page of its listing, in its order.
  function namesOfKind(folder, kind) {
    var names = [];
    function from(offset) {
      return ask({ listDir: folder, listOffset: offset || '' }).then(function (answer) {
        if (!answer.ok) return Promise.reject(new Error(answer.message));
        answer.data.entries.forEach(function (entry) {
          if (entry.type === 'file' && entry.kind === kind) names.push(entry.name);
        });
        return answer.data.next === null ? names : from(answer.data.next);
      });
    }
    return from(0);
  }

  // A PKL folder is condensed by the program's own choice of every *.pkl file; a DTA or
  // MIC folder by the names the listing gives.
  function condenseFolder(directory, name, kind) {
    var output = directory + name + '.mzXML';
    var folder = directory + name + '/';
    var title = 'Condense ' + folder + ' into ' + output;
    var params = { queryDir: folder, logFileDir: directory, output_filename: name + '.mzXML' };
    if (!kind || kind === 'pkl') {
      params.queryAllPkl = 1;
      return condense(params, output, title);
    }
    return namesOfKind(folder, kind).then(function (names) {
      params.queryFiles = names.join('\r\n');
      return condense(params, output, title);
    }, function (error) {
      show($('listing-message'), 'error', error.message);
      return null;
    });
  }

  function expandInto(run, target, exact, title) {
    return runJob('expand', title, { sifterDataFilename: run, logFileDir: target, exactPeaks: exact ? 1 : '' }, function (job) {
      job.summary = [['Run', run], ['Into', target], ['Files written', String(job.files.length) + (job.total !== null ? ' of ' + job.total : '')]];
      if (exact) job.summary.push(['Values', 'exact']);
      job.files.slice(0, LINKS_SHOWN).forEach(function (file) { linkItem('Spectrum of ' + file, spectrumUrl(file)); });
      if (job.files.length > LINKS_SHOWN) {
        linkItem('All ' + job.files.length + ' files in ' + target, '#', function () { openDirectory(target, 0); });
      }
    });
  }

  function expandRun(run) {
    var target = runBase(run) + '.expanded/';
    var exact = $('expand-exact').checked;
    return ask({ makeDir: target }).then(function (answer) {
      if (!answer.ok) {
        show($('listing-message'), 'error', answer.message);
        return null;
      }
      return expandInto(run, target, exact, 'Expand ' + run + ' into ' + target + (exact ? ' (exact values)' : ''));
    });
  }

  function checkRun(run) {
    return runJob('check', 'Check ' + run, { checkRun: run }, function (job) {
      var report = job.lines.filter(function (line) { return line !== ''; });
      var last = report.length ? report[report.length - 1] : '';
      job.summary = [['Run', run], ['Result', last.slice(last.indexOf(': ') + 2)]];
      report.slice(0, -1).slice(0, LINKS_SHOWN).forEach(function (line) {
        $('job-links').appendChild(el('li', {}, line.slice(line.indexOf(': ') + 2)));
      });
    });
  }

  // ---- uploads -----------------------------------------------------------------------

  function uploadBatch(target, files, replace) {
    var form = new FormData();
    form.append('uploadDir', target);
    if (replace) form.append('replace', '1');
    files.forEach(function (file) { form.append('file', file, file.name); });
    return fetch(PROGRAM, { method: 'POST', body: form }).then(function (response) {
      return response.text().then(function (text) {
        if (response.ok) return { ok: true, status: response.status, data: JSON.parse(text) };
        return { ok: false, status: response.status, message: pageText(text) || ('HTTP status ' + response.status) };
      });
    }, function (error) { return { ok: false, status: 0, message: 'The request failed: ' + error.message }; });
  }

  function upload(event) {
    event.preventDefault();
    var picked = Array.prototype.slice.call($('upload-files').files).concat(Array.prototype.slice.call($('upload-dir').files));
    var message = $('upload-message');
    if (picked.length === 0) {
      show(message, '', 'Choose files or a folder first.');
      return Promise.resolve(null);
    }
    var here = state.directory || DATA;
    var folder = $('upload-folder').value.trim().replace(/\/+$/, '');
    if (folder === '' && picked[0].webkitRelativePath) folder = picked[0].webkitRelativePath.split('/')[0];
    var target = folder === '' ? here : here + folder + '/';
    var replace = $('upload-replace').checked;
    // A folder brings the files it holds directly; its own folders and other files stay behind.
    var files = picked.filter(function (file) {
      var inner = file.webkitRelativePath ? file.webkitRelativePath.split('/').length > 2 : false;
      return !inner && /\.(pkl|dta|mic|mgf|mzXML|mzML)$/.test(file.name);
    });
    var skipped = picked.length - files.length;
    var job = { target: target, total: files.length, sent: 0, written: [], error: null, status: null, finished: false };
    state.upload = job;
    var bar = $('upload-progress');
    bar.hidden = false;
    bar.max = Math.max(files.length, 1);
    bar.value = 0;
    show(message, '', 'Uploading ' + files.length + ' files into ' + target + ' ...');
    var start = folder === '' ? Promise.resolve({ ok: true }) : ask({ makeDir: target });
    return start.then(function (made) {
      if (!made.ok) return made;
      var batches = [];
      for (var i = 0; i < files.length; i += UPLOAD_BATCH) batches.push(files.slice(i, i + UPLOAD_BATCH));
      return batches.reduce(function (previous, batch) {
        return previous.then(function (answer) {
          if (!answer.ok) return answer;
          return uploadBatch(target, batch, replace).then(function (next) {
            if (next.ok) {
              job.sent += batch.length;
              next.data.files.forEach(function (file) { job.written.push(file.name); });
              bar.value = job.sent;
            }
            return next;
          });
        });
      }, Promise.resolve({ ok: true }));
    }).then(function (answer) {
      job.finished = true;
      job.status = answer.status || 200;
      if (!answer.ok) {
        job.error = answer.message;
        var hint = answer.status === 409 ? ' Tick "Replace files of the same name" to replace it.' : '';
        show(message, 'error', 'Upload stopped after ' + job.sent + ' of ' + files.length + ' files (HTTP ' + answer.status + '): ' +
          answer.message + hint);
      } else {
        show(message, 'ok', 'Uploaded ' + job.written.length + ' files into ' + target +
          (skipped ? ' (' + skipped + ' other files left out)' : '') + '.');
      }
      return openDirectory(job.error && folder !== '' && job.sent === 0 ? here : target, 0);
    }).then(function () { return job; });
  }

  // ---- the example spectrum and the typed forms ---------------------------------------

  // A spectrum that exists: the first PKL file of the first PKL folder, else the first
  // scan of the first condensed run.
  function deriveExample() {
    return ask({ listDir: DATA }).then(function (answer) {
      if (!answer.ok) return null;
      var entries = answer.data.entries;
      var folder = entries.filter(function (e) { return e.type === 'directory' && e.kind === 'pkl-folder'; })[0];
      if (folder) {
        return ask({ listDir: DATA + folder.name + '/' }).then(function (inner) {
          if (!inner.ok) return null;
          var file = inner.data.entries.filter(function (e) { return e.kind === 'pkl'; })[0];
          return file ? DATA + folder.name + '/' + file.name : null;
        });
      }
      var run = entries.filter(function (e) { return e.kind === 'mzXML' && e.scans; })[0];
      if (!run) return null;
      return ask({ scanTable: DATA + run.name }).then(function (table) {
        if (!table.ok || table.data.scans.length === 0 || table.data.scans[0].file === undefined) return null;
        return runBase(DATA + run.name) + '/' + table.data.scans[0].file;
      });
    }).then(function (example) {
      state.example = example;
      var field = $('view-file');
      if (example && field.value === '') field.value = example;
      $('view-hint').textContent = example ? 'For instance ' + example + ', a spectrum of the data directory.' : '';
      return example;
    });
  }

  function formParams(form) {
    var params = {};
    new FormData(form).forEach(function (value, name) {
      if (name === 'sifterMode' || name === 'pick') return;
      if (typeof value === 'string') value = value.trim();
      if (name === 'queryDir' || name === 'logFileDir') value = closeDirectory(value);
      params[name] = value;
    });
    return params;
  }

  function setUpForms() {
    var form = $('condense');
    var list = $('condense-list');
    var names = $('condense-names');
    var all = $('condense-all');
    function showPick() {
      var pick = form.querySelector('input[name=pick]:checked').value;
      list.hidden = list.disabled = pick !== 'list';
      names.hidden = names.disabled = pick !== 'names';
      all.disabled = pick !== 'all';
    }
    Array.prototype.forEach.call(form.querySelectorAll('input[name=pick]'), function (radio) {
      radio.addEventListener('change', showPick);
    });
    showPick();
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var params = formParams(form);
      var output = (params.logFileDir || '') + (params.output_filename || '');
      condense(params, output, 'Condense ' + (params.queryDir || '') + ' into ' + output);
    });
    $('expand').addEventListener('submit', function (event) {
      event.preventDefault();
      var params = formParams(event.target);
      expandInto(params.sifterDataFilename, params.logFileDir, params.exactPeaks === '1',
        'Expand ' + params.sifterDataFilename + ' into ' + params.logFileDir);
    });
    $('check').addEventListener('submit', function (event) {
      event.preventDefault();
      checkRun(formParams(event.target).checkRun);
    });
  }

  setUpForms();
  $('upload').addEventListener('submit', upload);
  $('refresh').addEventListener('click', function () { openDirectory(state.directory || DATA, state.listing ? state.listing.offset : 0); });
  $('scans-close').addEventListener('click', function () { $('scans-box').hidden = true; });
  state.ready = Promise.all([openDirectory(DATA, 0), deriveExample()]).then(function () { state.loaded = true; });
  // For the tests and for other pages: the page's own operations.
  state.open = openDirectory;
  state.showScans = showScans;
  state.condenseFolder = condenseFolder;
})();
