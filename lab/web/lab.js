// Quorvel Lab's page: wheel input from the browser to the engine (quorvel-lab.js, the engine in
// WebAssembly), the engine's deliveries onto the article, the physics controls, the files and the
// plots. Every motion rule lives in the engine; this file only converts and draws.
'use strict';

(function () {
  const LINES_PER_NOTCH = 3;  // a delivery of 120 wheel units scrolls three lines, as Windows does
  const NOTCH = 120;
  const CSV_SHOWN_CHARS = 1 << 20;  // the CSV panel shows this much of a run; the rest downloads
  const PLOT_POINTS = 6000;         // a longer run is drawn from columns of frames

  const $ = (id) => document.getElementById(id);
  const status = $('status');

  const lab = {
    ready: false,
    engine: null,
    table: null,          // names, units, limits and presets, from the engine
    physics: null,        // in force now
    felt: null,           // in force when the last gesture started: what it felt like
    previous: null,       // the values of an earlier gesture that differed: the second curve
    displayHz: 60,
    moving: false,
    scrollY: 0,           // the article's position as the engine moves it, kept as a fraction
    scrollX: 0,
    writtenTop: 0,        // the article's position as the page last set it (read back)
    writtenLeft: 0,
    yielded: false,       // the last gesture gave way to other scrolling
    // The last gesture: each delivery [ms from its start, amount, 1 if horizontal] and each
    // wheel event [ms, delta, 1 if horizontal], as the engine took them.
    gesture: [],
    gestureWheels: [],
    gestureText: null,
    plotted: {current: [], previous: [], wheels: [], frameIntervalMs: 8.333, horizontal: false},
    settingsFile: null,   // {name, bytes} of the opened settings file
    lastRun: null,
    waitingScript: null,  // a script opened during a glide: it runs when the glide has ended
    frameCosts: [],       // ms spent in each animation frame's engine work and scrolling
    pushes: 0,            // wheel events handed to the engine
  };
  window.quorvelLab = lab;

  function fail(message) {
    status.textContent = 'The engine could not be loaded: ' + message;
    status.className = 'failed';
  }

  // --- Calls into the engine ---------------------------------------------------------------

  function withText(text, use) {
    const m = lab.engine;
    const size = m.lengthBytesUTF8(text) + 1;
    const ptr = m._malloc(size);
    try {
      m.stringToUTF8(text, ptr, size);
      return use(ptr);
    } finally {
      m._free(ptr);
    }
  }

  function withBytes(bytes, use) {
    const m = lab.engine;
    const ptr = m._malloc(Math.max(bytes.length, 1));
    if (ptr === 0) throw new Error('the engine has no memory for ' + bytes.length + ' bytes');
    try {
      m.HEAPU8.set(bytes, ptr);
      return use(ptr, bytes.length);
    } finally {
      m._free(ptr);
    }
  }

  // A quorvel-sim script's run, from its bytes exactly as read: the answer, with the rows of
  // its first window and axis (or of the given one) for the plot, and with `keepCsv` its CSV:
  // the first CSV_SHOWN_CHARS as text, and all of it as the pieces the engine handed over, each
  // moved into a Blob as it comes (the browser may keep those out of the page's memory).
  function runScript(bytes, physics, target, keepCsv) {
    const m = lab.engine;
    const p = physics || [0, 0, 0, 0];
    const csv = {shown: '', parts: [], length: 0};
    const rows = new RowCollector(target || null);
    m.onCsv = (piece) => {
      rows.take(piece);
      if (!keepCsv) return;
      if (csv.shown.length < CSV_SHOWN_CHARS) csv.shown += piece;
      csv.parts.push(new Blob([piece], {type: 'text/csv'}));
      csv.length += piece.length;
    };
    try {
      const answer = JSON.parse(withBytes(bytes, (ptr, length) => m.UTF8ToString(
        m._qvlab_run_script(ptr, length, physics ? 1 : 0, p[0], p[1], p[2], p[3]))));
      if (answer.ok) {
        rows.finish();
        answer.csv = csv;
        answer.rows = rows.rows;
        answer.target = rows.target;
      }
      return answer;
    } finally {
      m.onCsv = null;
    }
  }

  function scriptBytes(text) {
    return new TextEncoder().encode(text);
  }

  function gestureScript() {
    return lab.engine.UTF8ToString(lab.engine._qvlab_gesture_script());
  }

  // Rows of a quorvel-sim CSV, fed in pieces of whole lines, for one window and axis (the first
  // in it unless given): [[ms, amount, peak]...] (peak: the largest frame amount in the row),
  // and the target {window, horizontal}. Past MAX_ROWS rows, neighbours are merged pairwise
  // (their amounts summed, the peak kept) and later frames gathered as many to a row, so a run
  // of any length keeps a bounded record.
  const MAX_ROWS = 4 * PLOT_POINTS;

  function RowCollector(target) {
    this.target = target;
    this.rows = [];
    this.header = true;
    this.perRow = 1;   // frames gathered into one row
    this.open = null;  // [ms, amount, peak, frames] of the row being gathered
  }
  RowCollector.prototype.add = function (ms, amount) {
    if (this.open === null) this.open = [ms, 0, 0, 0];
    const o = this.open;
    o[1] += amount;
    if (Math.abs(amount) > Math.abs(o[2])) o[2] = amount;
    if (++o[3] < this.perRow) return;
    this.rows.push([o[0], o[1], o[2]]);
    this.open = null;
    if (this.rows.length < MAX_ROWS) return;
    const merged = [];
    for (let i = 0; i < this.rows.length; i += 2) {
      const a = this.rows[i];
      const b = this.rows[i + 1];
      merged.push(b === undefined ? a
        : [a[0], a[1] + b[1], Math.abs(b[2]) > Math.abs(a[2]) ? b[2] : a[2]]);
    }
    this.rows = merged;
    this.perRow *= 2;
  };
  RowCollector.prototype.finish = function () {
    if (this.open !== null) this.rows.push(this.open.slice(0, 3));
    this.open = null;
  };
  RowCollector.prototype.take = function (piece) {
    let start = 0;
    while (start < piece.length) {
      let end = piece.indexOf('\n', start);
      if (end < 0) end = piece.length;
      const line = piece.slice(start, end);
      start = end + 1;
      if (this.header) {
        this.header = false;
        continue;
      }
      if (!line) continue;
      const fields = line.split(',');
      const window = parseInt(fields[1], 10);
      const horizontal = fields[2] === 'h';
      if (this.target === null) this.target = {window, horizontal};
      if (window === this.target.window && horizontal === this.target.horizontal) {
        this.add(parseFloat(fields[0]), parseInt(fields[3], 10));
      }
    }
  };

  // --- The article and the live path -------------------------------------------------------

  function lineHeight() {
    return parseFloat(getComputedStyle($('article')).lineHeight) || 20;
  }

  // The article grows as a glide nears its end, so that no glide hits the bottom.
  function keepRoomBelow(y) {
    const article = $('article');
    while (y > article.scrollHeight - 3 * article.clientHeight) {
      const height = article.scrollHeight;
      addSections(20);
      if (article.scrollHeight <= height) return;  // not laid out: nothing to make room in
    }
  }

  function takeDeliveries(applied) {
    const m = lab.engine;
    const count = m._qvlab_take();
    if (count === 0) return;
    const at = m._qvlab_taken() / 8;
    const data = m.HEAPF64;
    const article = $('article');
    const pixelsPerUnit = LINES_PER_NOTCH * lineHeight() / NOTCH;
    for (let i = 0; i < count; ++i) {
      const ms = data[at + 3 * i];
      const amount = data[at + 3 * i + 1];
      const horizontal = data[at + 3 * i + 2] !== 0;
      lab.gesture.push([ms, amount, horizontal ? 1 : 0]);
      if (!applied) continue;
      if (horizontal) {
        // A positive horizontal amount tilts right: the view moves right.
        const maxX = article.scrollWidth - article.clientWidth;
        lab.scrollX = Math.min(Math.max(lab.scrollX + amount * pixelsPerUnit, 0), maxX);
      } else {
        // A positive vertical amount is the wheel turned away from the user: the view moves up.
        const y = Math.max(lab.scrollY - amount * pixelsPerUnit, 0);
        keepRoomBelow(y);
        lab.scrollY = Math.min(y, article.scrollHeight - article.clientHeight);
      }
    }
    if (!applied) return;
    article.scrollTop = lab.scrollY;
    article.scrollLeft = lab.scrollX;
    lab.writtenTop = article.scrollTop;
    lab.writtenLeft = article.scrollLeft;
  }

  // Whether the article's position changed since the page set it: a key, the scroll bar or a
  // script moved it.
  function movedByOthers() {
    const article = $('article');
    return Math.abs(article.scrollTop - lab.writtenTop) >= 1 ||
      Math.abs(article.scrollLeft - lab.writtenLeft) >= 1;
  }

  // The live path's work in one animation frame: the engine's frames up to `now`, and their
  // deliveries onto the article. Where something else moved the article, the glide yields: the
  // engine's motion ends there, and the position stays where the other means put it.
  function liveStep(now) {
    let applied = true;
    if (lab.moving && movedByOthers()) {
      lab.engine._qvlab_clear(now);
      lab.yielded = true;
      applied = false;
    }
    lab.moving = lab.engine._qvlab_advance(now) === 1;
    takeDeliveries(applied);
  }
  lab.liveStep = liveStep;

  let frameAsked = false;  // an animation frame is requested

  function frame(now) {
    frameAsked = false;
    const started = performance.now();
    liveStep(now);
    lab.frameCosts.push(performance.now() - started);
    if (lab.frameCosts.length > 600) lab.frameCosts.shift();
    if (lab.moving) {
      askFrame();
    } else {
      gestureEnded();
    }
  }

  function askFrame() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(frame);
  }

  // Notches from wheel events. A wheel's notch reaches the page as a fixed step in wheelDelta:
  // 120 at a display scale of 1, and where the page is scaled, 120 divided by the scale (96 at
  // 1.25, 80 at 1.5, 60 at 2: zoom or device emulation) or multiplied by it (150, 180, 240: a
  // forced device scale), or a few lines (3 by default) in line mode. An event of a whole number
  // of steps is that many notches, the fewest that fit; once a wheel has shown a smaller step,
  // that step holds while the scale stays. Anything else (a touchpad, a high-resolution wheel),
  // and every event of a stream that had finer steps within the last quarter second, stays the
  // browser's.
  const notch = {scale: null, unit: null, lineUnit: null, fineUntil: -Infinity};

  function wholeSteps(size, unit, slack) {
    const k = Math.round(size / unit);
    return k >= 1 && k <= 100 && Math.abs(size - k * unit) <= slack ? k : 0;
  }

  function pixelNotches(size) {
    const scale = window.devicePixelRatio || 1;
    if (notch.scale !== scale) {
      notch.scale = scale;
      notch.unit = null;
    }
    if (notch.unit !== null) {
      const count = wholeSteps(size, notch.unit, 1.5);
      if (count > 0) return count;
    }
    const units = [...new Set([NOTCH * scale, NOTCH, NOTCH / scale])].sort((a, b) => b - a);
    for (const unit of units) {
      const count = wholeSteps(size, unit, 1.5);
      if (count === 0) continue;
      if (notch.unit === null || unit < notch.unit) notch.unit = unit;
      return count;
    }
    return 0;
  }

  function lineNotches(lines) {
    if (!Number.isInteger(lines) || lines <= 0) return 0;
    if (notch.lineUnit === null) {
      notch.lineUnit = lines % LINES_PER_NOTCH === 0 ? LINES_PER_NOTCH : lines;
    } else if (notch.lineUnit % lines === 0) {
      notch.lineUnit = lines;  // a smaller step: the step from then on
    }
    return wholeSteps(lines, notch.lineUnit, 0);
  }

  // {delta, horizontal} for the engine (delta in wheel units, positive away from the user or to
  // the right), or null for an event the browser scrolls itself.
  function notchesOf(event) {
    const horizontal = event.deltaY === 0 && event.deltaX !== 0;
    if (!horizontal && (event.deltaY === 0 || event.deltaX !== 0)) return null;
    const delta = horizontal ? event.deltaX : event.deltaY;  // positive: down or right
    let count = 0;
    if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) {
      count = lineNotches(Math.abs(delta));
    } else if (event.deltaMode === WheelEvent.DOM_DELTA_PIXEL) {
      const size = Math.abs(horizontal ? event.wheelDeltaX : event.wheelDeltaY);
      if (event.timeStamp < notch.fineUntil) {
        count = 0;
      } else if (Number.isFinite(size)) {
        count = pixelNotches(size);
      }
      if (count === 0) notch.fineUntil = event.timeStamp + 250;
    }
    if (count === 0) return null;
    const units = count * NOTCH * Math.sign(delta);
    // The vertical wheel's message counts turning away from the user (up) as positive, the
    // horizontal wheel's counts tilting right as positive.
    return {delta: horizontal ? units : -units, horizontal};
  }
  lab.notchesOf = notchesOf;

  function onWheel(event) {
    if (!lab.ready) return;
    // Ctrl+wheel zooms, as the host leaves it to the window.
    if (event.ctrlKey) return;
    const notches = notchesOf(event);
    if (notches === null) return;
    event.preventDefault();
    const article = $('article');
    const at = event.timeStamp;
    const horizontal = notches.horizontal ? 1 : 0;
    const wholeNotches = $('whole-notches').checked ? 1 : 0;
    if (lab.engine._qvlab_push(at, notches.delta, horizontal, wholeNotches) === 1) {
      // A new gesture: the engine was resting. Its curve goes beside the same events with the
      // values of the gesture before, when they were others.
      if (lab.felt !== null && !samePhysics(lab.physics, lab.felt)) lab.previous = lab.felt;
      lab.felt = lab.physics.slice();
      lab.gesture = [];
      lab.gestureWheels = [];
      lab.gestureStart = at;
      lab.yielded = false;
      lab.scrollY = article.scrollTop;
      lab.scrollX = article.scrollLeft;
      lab.writtenTop = article.scrollTop;
      lab.writtenLeft = article.scrollLeft;
    }
    lab.gestureWheels.push([at - lab.gestureStart, notches.delta, horizontal]);
    ++lab.pushes;
    lab.moving = true;
    askFrame();
  }

  // --- Plots --------------------------------------------------------------------------------

  let plots = [];  // the position and the speed plot, made afresh for each drawing

  // The page's sign: positive is down (or right), the way the article's text moves up (or
  // left) on the screen as it scrolls.
  function pageAmount(amount, horizontal) {
    return horizontal ? amount : -amount;
  }

  // Aligned series for uPlot: times, then for each of `runs` ([[ms, amount, peak]...], amounts
  // in the page's sign; peak, when given, the largest frame amount of a row that gathers
  // several) the position and the speed at each time, and the wheel events' marks on the first
  // run's position (and at zero speed). Past PLOT_POINTS times, each column of frames keeps the
  // frame of its fastest speed, and the first wheel event in it.
  function plotData(runs, wheels, intervalMs) {
    const times = [...new Set([0, ...runs.flatMap((rows) => rows.map((r) => r[0])),
      ...wheels.map((w) => w[0])])].sort((a, b) => a - b);
    const positions = [];
    const speeds = [];
    for (const rows of runs) {
      const position = new Array(times.length).fill(null);
      const speed = new Array(times.length).fill(null);
      let i = 0;
      let sum = 0;
      times.forEach((t, k) => {
        let peak = null;
        while (i < rows.length && rows[i][0] <= t) {
          sum += rows[i][1];
          const p = rows[i].length > 2 ? rows[i][2] : rows[i][1];
          if (peak === null || Math.abs(p) > Math.abs(peak)) peak = p;
          ++i;
        }
        if (rows.length === 0) return;
        position[k] = sum;
        speed[k] = peak === null ? (t === 0 ? 0 : null) : peak / intervalMs;
      });
      positions.push(position);
      speeds.push(speed);
    }
    const wheelAt = new Set(wheels.map((w) => w[0]));
    let marked = wheelAt;
    let keep = times.map((_, k) => k);
    if (times.length > PLOT_POINTS) {
      const end = times[times.length - 1] || 1;
      const columnOf = (t) => Math.floor(t / end * PLOT_POINTS);
      const fastest = (k) => Math.max(...speeds.map((run) => Math.abs(run[k] || 0)));
      const frames = new Map();
      const firstWheel = new Map();
      times.forEach((t, k) => {
        const column = columnOf(t);
        if (wheelAt.has(t)) {
          if (!firstWheel.has(column)) firstWheel.set(column, k);
          return;
        }
        if (!frames.has(column) || fastest(k) > fastest(frames.get(column))) frames.set(column, k);
      });
      marked = new Set([...firstWheel.values()].map((k) => times[k]));
      keep = [...frames.values(), ...firstWheel.values()].sort((a, b) => a - b);
    }
    const marks = times.map((t, k) => (marked.has(t) ? (positions[0] ? positions[0][k] : 0) : null));
    const markSpeeds = times.map((t) => (marked.has(t) ? 0 : null));
    const pick = (values) => keep.map((k) => values[k]);
    return {
      position: [pick(times), ...positions.map(pick), pick(marks)],
      speed: [pick(times), ...speeds.map(pick), pick(markSpeeds)],
    };
  }

  function plotWidth() {
    return Math.max(($('plots').clientWidth || 0) - 24, 280);
  }

  function makePlot(element, unit, height, labels, data) {
    const series = [{label: 'ms'},
      {label: labels[0], stroke: '#2a6fdb', width: 2, spanGaps: true}];
    if (labels.length > 1) {
      series.push({label: labels[1], stroke: '#d9822b', width: 2, dash: [6, 4], spanGaps: true});
    }
    series.push({label: 'wheel events', stroke: '#1d2430', width: 0, paths: () => null,
      points: {show: true, size: 7, stroke: '#1d2430', fill: '#ffffff', width: 1.5}});
    return new uPlot({
      width: plotWidth(),
      height,
      scales: {x: {time: false}},
      axes: [{label: 'ms from the first event', size: 40, labelSize: 18},
        {label: unit, size: 64, labelSize: 18}],
      series,
      legend: {live: false},
    }, data, element);
  }

  // Draws the runs of one axis: `current` and, when given, `previous` ([[ms, engine amount]...]),
  // with the wheel events ([[ms, delta]...]).
  function drawPlots(view) {
    lab.plotted = view;
    const runs = [view.current];
    const labels = [view.currentLabel];
    if (view.previous !== null) {
      runs.push(view.previous);
      labels.push(view.previousLabel);
    }
    const signed = runs.map((rows) => rows.map((r) => [r[0], pageAmount(r[1], view.horizontal),
      pageAmount(r.length > 2 ? r[2] : r[1], view.horizontal)]));
    const data = plotData(signed, view.wheels, view.frameIntervalMs);
    for (const plot of plots) plot.destroy();
    // Up the plot is the way the article's view goes: down the page, or to the right.
    const way = view.horizontal ? 'right' : 'down';
    plots = [
      makePlot($('plot-position'), 'units ' + way, 170, labels, data.position),
      makePlot($('plot-speed'), 'units/ms ' + way, 150, labels, data.speed),
    ];
    $('plot-title').textContent = view.title;
  }

  function redrawPlots() {
    for (const plot of plots) plot.setSize({width: plotWidth(), height: plot.height});
  }

  function axisName(horizontal) {
    return horizontal ? 'horizontal' : 'vertical';
  }

  // The last gesture: as the engine gave it live, beside the same events with the values of an
  // earlier gesture, when those were others. The plot shows the axis of its first wheel event.
  function gestureEnded() {
    if (lab.gesture.length === 0 && lab.gestureWheels.length === 0) return;
    const script = gestureScript();
    lab.gestureText = script;
    const horizontal = lab.gestureWheels.length > 0 && lab.gestureWheels[0][2] === 1;
    const axis = (rows) => rows.filter((r) => (r[2] === 1) === horizontal);
    const current = axis(lab.gesture).map((r) => [r[0], r[1]]);
    let previous = null;
    if (lab.previous !== null && !samePhysics(lab.previous, lab.felt)) {
      const before = runScript(scriptBytes(script), lab.previous, {window: 1, horizontal});
      if (before.ok) previous = before.rows;
    }
    const both = lab.gesture.some((r) => (r[2] === 1) !== horizontal);
    drawPlots({
      current, previous, horizontal,
      wheels: axis(lab.gestureWheels).map((w) => [w[0], w[1]]),
      frameIntervalMs: 500 / lab.displayHz,
      currentLabel: 'these settings',
      previousLabel: 'previous settings',
      gesture: true,
      title: 'The last gesture (' + axisName(horizontal) + (both ? ', the other axis in the saved gesture' : '') +
        '): ' + current.length + ' frames of output' +
        (lab.yielded ? ', until the article was scrolled by other means' : ''),
    });
    if (lab.waitingScript !== null) {
      const waiting = lab.waitingScript;
      lab.waitingScript = null;
      openScript(waiting.name, waiting.bytes);
    }
  }

  // After a change of values: the last gesture replayed with the new values, beside the values
  // it was made with.
  function replotForChange() {
    if (lab.moving || !lab.gestureText || !lab.plotted.gesture) return;
    const horizontal = lab.plotted.horizontal;
    const target = {window: 1, horizontal};
    const bytes = scriptBytes(lab.gestureText);
    const now = runScript(bytes, lab.physics, target);
    const before = runScript(bytes, lab.felt, target);
    if (!now.ok || !before.ok) return;
    drawPlots({
      current: now.rows, previous: samePhysics(lab.physics, lab.felt) ? null : before.rows,
      horizontal, wheels: lab.plotted.wheels, frameIntervalMs: now.frameIntervalMs,
      currentLabel: 'these settings', previousLabel: 'previous settings', gesture: true,
      title: 'The last gesture (' + axisName(horizontal) +
        '), replayed with these settings and the previous ones',
    });
  }

  // --- Physics controls ---------------------------------------------------------------------

  function niceStep(range) {
    const raw = range / 400;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const f of [1, 2, 5, 10]) {
      if (raw <= f * power * 1.0001) return f * power;
    }
    return 10 * power;
  }

  function decimals(step) {
    return Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  }

  function showValues() {
    lab.table.values.forEach((v, i) => {
      const input = $('value-' + v.key);
      input.value = String(lab.physics[i]);
      $('shown-' + v.key).textContent =
        lab.physics[i].toFixed(decimals(parseFloat(input.step))) + ' ' + v.unit;
    });
    const preset = lab.table.presets.findIndex((p) => p.values.every((x, i) => x === lab.physics[i]));
    $('preset').value = preset < 0 ? '' : String(preset);
  }

  function applyPhysics(values) {
    lab.physics = values.slice();
    const p = lab.physics;
    lab.engine._qvlab_set_physics(performance.now(), p[0], p[1], p[2], p[3]);
    showValues();
  }

  function samePhysics(a, b) {
    return a.every((x, i) => x === b[i]);
  }

  // A change settled (a slider let go, a preset, a file): the plot shows what it does.
  function commitPhysics() {
    replotForChange();
  }

  function buildControls() {
    const sliders = $('sliders');
    lab.table.values.forEach((v, i) => {
      const step = niceStep(v.upper - v.lower);
      const row = document.createElement('div');
      row.className = 'slider';
      row.innerHTML =
        `<label for="value-${v.key}"></label><output id="shown-${v.key}"></output>` +
        `<input type="range" id="value-${v.key}">` +
        `<small></small>`;
      row.querySelector('label').textContent = v.label;
      row.querySelector('small').textContent =
        `${v.word}: ${v.lower} to ${v.upper} ${v.unit}, default ${v.default}`;
      const input = row.querySelector('input');
      input.min = String(v.lower);
      input.max = String(v.upper);
      input.step = String(step);
      input.addEventListener('input', () => {
        const values = lab.physics.slice();
        values[i] = parseFloat(input.value);
        applyPhysics(values);
      });
      input.addEventListener('change', commitPhysics);
      sliders.appendChild(row);
    });
    const select = $('preset');
    const custom = document.createElement('option');
    custom.value = '';
    custom.textContent = lab.table.noPreset;
    custom.disabled = true;
    select.appendChild(custom);
    lab.table.presets.forEach((p, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = p.name;
      select.appendChild(option);
    });
    select.addEventListener('change', () => {
      const p = lab.table.presets[parseInt(select.value, 10)];
      if (!p) return;
      applyPhysics(p.values);
      commitPhysics();
    });
  }

  // --- Files --------------------------------------------------------------------------------

  function say(text, error) {
    const message = $('file-message');
    message.textContent = text;
    message.className = error ? 'error' : '';
  }

  function download(name, parts) {
    const url = URL.createObjectURL(new Blob(parts, {type: 'text/plain'}));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  function pick(input) {
    return new Promise((resolve) => {
      input.value = '';
      input.onchange = () => resolve(input.files[0] || null);
      input.click();
    });
  }

  // The loader refuses files above 1 MiB: it is given at most one byte more than that.
  const SETTINGS_READ_LIMIT = (1 << 20) + 1;

  async function openSettings(file) {
    const bytes = new Uint8Array(await file.slice(0, SETTINGS_READ_LIMIT).arrayBuffer());
    const m = lab.engine;
    const answer = JSON.parse(withBytes(bytes, (ptr, length) => withText(file.name, (name) =>
      m.UTF8ToString(m._qvlab_read_settings(ptr, length, name)))));
    if (!answer.ok) {
      say('Refused: ' + answer.text, true);
      return answer;
    }
    lab.settingsFile = {name: file.name, bytes};
    applyPhysics(answer.values);
    commitPhysics();
    say('Opened ' + file.name + ': its four physics values are in force.', false);
    return answer;
  }

  // The settings file to download: {ok, text} or {ok: false, problem}.
  function settingsText() {
    const m = lab.engine;
    const p = lab.physics;
    const bytes = lab.settingsFile ? lab.settingsFile.bytes : new Uint8Array(0);
    return JSON.parse(withBytes(bytes, (ptr, length) => m.UTF8ToString(
      m._qvlab_settings_with(ptr, lab.settingsFile ? length : -1, p[0], p[1], p[2], p[3]))));
  }

  function downloadSettings() {
    const name = lab.settingsFile ? lab.settingsFile.name : 'quorvel-host.toml';
    const file = settingsText();
    if (!file.ok) {
      say('Nothing to download: ' + name + ' ' + file.problem + '.', true);
      return file;
    }
    download(name, [file.text]);
    say('Downloaded ' + name + ' with the four physics values in force.', false);
    return file;
  }

  // A script's run, shown as quorvel-sim shows it: its CSV (the first part, when long) and the
  // plot of its first window and axis; or its fault, as quorvel-sim names it.
  function openScript(name, bytes) {
    if (lab.moving) {
      // The live glide's record stays whole: the script runs once it has ended.
      lab.waitingScript = {name, bytes};
      say(name + ' runs when the glide on the article has ended.', false);
      return null;
    }
    const run = runScript(bytes, null, null, true);
    lab.lastRun = run;
    if (!run.ok) {
      say(name + (run.line > 0 ? ':' + run.line : '') + ': ' + run.message, true);
      return run;
    }
    const shown = run.csv.shown;
    const cut = run.csv.length > shown.length;
    $('csv').textContent = shown + (cut ? '…\n' : '');
    $('csv-note').textContent = cut
      ? 'The first ' + shown.length + ' of the CSV\'s ' + run.csv.length + ' characters; ' +
        '"Download CSV" gives all of it.'
      : '';
    $('download-csv').hidden = false;
    $('run-summary').textContent = run.summary;
    const target = run.target || {window: 1, horizontal: false};
    const wheels = run.wheels.filter((w) => w[1] === target.window && (w[2] === 1) === target.horizontal)
      .map((w) => [w[0], w[3]]);
    drawPlots({
      current: run.rows, previous: null, horizontal: target.horizontal, wheels,
      frameIntervalMs: run.frameIntervalMs,
      currentLabel: run.scriptPhysics ? 'the script\'s own physics' : 'the engine\'s default physics',
      title: name + ': window ' + target.window + ', ' + axisName(target.horizontal),
    });
    say('Ran ' + name + ': window ' + target.window + ', ' + axisName(target.horizontal) +
      ' is plotted; the summary and the CSV are below.', false);
    return run;
  }

  // A script file's bytes, at most one more than a script may hold: the engine refuses a larger
  // one whole, with quorvel-sim's words.
  async function scriptFileBytes(file) {
    const limit = lab.engine._qvlab_max_script_bytes() + 1;
    return new Uint8Array(await file.slice(0, limit).arrayBuffer());
  }

  function wireFiles() {
    $('open-settings').addEventListener('click', async () => {
      const file = await pick($('settings-file'));
      if (file) await openSettings(file);
    });
    $('download-settings').addEventListener('click', downloadSettings);
    $('save-gesture').addEventListener('click', () => {
      if (!lab.gestureText && lab.gestureWheels.length === 0) {
        say('Scroll over the article first: there is no gesture yet.', true);
        return;
      }
      download('gesture.qvs', [gestureScript()]);
    });
    $('open-script').addEventListener('click', async () => {
      const file = await pick($('script-file'));
      if (file) openScript(file.name, await scriptFileBytes(file));
    });
    $('download-csv').addEventListener('click', () => {
      if (lab.lastRun && lab.lastRun.ok) download('deliveries.csv', lab.lastRun.csv.parts);
    });
  }

  // --- The article's text -----------------------------------------------------------------

  const topics = [
    ['A notch', 'One notch of the wheel hands the engine 120 wheel units. The engine turns ' +
      'them into a longer distance and delivers it over the next frames, fast at first and ' +
      'slower as the distance runs out.'],
    ['Smoothing', 'Smoothing sets how quickly the motion follows the wheel and how long it ' +
      'takes to fade: a longer time constant makes a softer, longer glide.'],
    ['Acceleration', 'Spinning the wheel fast raises the wheel intensity; acceleration turns ' +
      'that intensity into extra distance for every notch.'],
    ['Momentum', 'Momentum lengthens the glide after a fast spin, so that a quick flick ' +
      'carries on across the page.'],
    ['Easing out', 'Every motion eases out to zero: the speed falls as the remaining ' +
      'distance is used up, and the last frames crawl a unit or two at a time.'],
    ['Sideways', 'The horizontal wheel (or tilting it) moves the page sideways; the ruler at ' +
      'the head of each section shows how far.'],
  ];
  let sections = 0;

  // More of the article: sections numbered on from the last, each headed by a ruler as wide as
  // the sideways range.
  function addSections(count) {
    const article = $('article');
    let html = '';
    for (let i = 0; i < count; ++i) {
      const section = ++sections;
      const [title, text] = topics[(section - 1) % topics.length];
      html += `<div class="ruler" aria-hidden="true"></div><h2>${section}. ${title}</h2>`;
      for (let p = 0; p < 4; ++p) html += `<p>${text}</p>`;
    }
    article.insertAdjacentHTML('beforeend', html);
  }

  // --- Start ----------------------------------------------------------------------------------

  // The display's rate from the spacing of animation frames (the median of 24).
  function measureDisplayHz() {
    return new Promise((resolve) => {
      const stamps = [];
      const tick = (t) => {
        stamps.push(t);
        if (stamps.length < 25) {
          requestAnimationFrame(tick);
          return;
        }
        const gaps = stamps.slice(1).map((s, i) => s - stamps[i]).sort((a, b) => a - b);
        const median = gaps[Math.floor(gaps.length / 2)];
        resolve(median > 0 ? Math.round(1000 / median) : 60);
      };
      requestAnimationFrame(tick);
    });
  }

  async function start() {
    addSections(40);
    if (typeof QuorvelLab !== 'function' || typeof WebAssembly !== 'object') {
      fail('this browser cannot run WebAssembly, or quorvel-lab.js is missing.');
      return;
    }
    try {
      lab.engine = await QuorvelLab();
    } catch (error) {
      fail(String(error && error.message || error));
      return;
    }
    lab.table = JSON.parse(lab.engine.UTF8ToString(lab.engine._qvlab_physics_table()));
    lab.physics = lab.table.values.map((v) => v.default);
    lab.displayHz = await measureDisplayHz();
    const p = lab.physics;
    lab.engine._qvlab_configure(lab.displayHz, p[0], p[1], p[2], p[3]);
    buildControls();
    showValues();
    wireFiles();
    $('article').addEventListener('wheel', onWheel, {passive: false});
    $('physics').disabled = false;
    $('files').disabled = false;
    drawPlots({current: [], previous: null, horizontal: false, wheels: [],
      frameIntervalMs: 500 / lab.displayHz, currentLabel: 'these settings',
      title: 'The last gesture: none yet, scroll over the article'});
    new ResizeObserver(redrawPlots).observe($('plots'));
    lab.ready = true;
    status.textContent = 'Engine ready: the display runs at ' + lab.displayHz +
      ' Hz, the engine at twice that. Scroll over the article.';
    status.className = 'ready';
  }

  lab.openScript = openScript;
  lab.runScript = runScript;
  lab.plotSeries = () => plots.map((plot) => plot.data);
  lab.openSettings = openSettings;
  lab.settingsText = settingsText;
  window.addEventListener('error', (event) => {
    if (!lab.ready) fail(event.message);
  });
  start();
})();
