// Quorvel Lab's page: wheel input from the browser to the engine (quorvel-lab.js, the engine in
// WebAssembly), the engine's deliveries onto the article, the physics controls, the files and the
// plots. Every motion rule lives in the engine; this file only converts and draws.
'use strict';

(function () {
  const LINES_PER_NOTCH = 3;  // a delivery of 120 wheel units scrolls three lines, as Windows does
  const NOTCH = 120;

  const $ = (id) => document.getElementById(id);
  const status = $('status');

  const lab = {
    ready: false,
    engine: null,
    table: null,          // names, units, limits and presets, from the engine
    physics: null,        // in force now
    felt: null,           // in force when the last gesture started: what it felt like
    previous: null,       // the values of the gesture before, when they differed: the second curve
    displayHz: 60,
    moving: false,
    scrollY: 0,           // the article's position, kept as a fraction
    scrollX: 0,
    gesture: [],          // the live deliveries of the last gesture: [ms from its start, amount]
    plotted: {current: [], previous: [], frameIntervalMs: 8.333},
    settingsFile: null,   // {name, bytes} of the opened settings file
    lastRun: null,
    frameCosts: [],       // ms spent in each animation frame's engine work and scrolling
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
    try {
      m.HEAPU8.set(bytes, ptr);
      return use(ptr, bytes.length);
    } finally {
      m._free(ptr);
    }
  }

  function runScript(text, physics) {
    const m = lab.engine;
    const p = physics || [0, 0, 0, 0];
    return JSON.parse(withText(text, (ptr) =>
      m.UTF8ToString(m._qvlab_run_script(ptr, physics ? 1 : 0, p[0], p[1], p[2], p[3]))));
  }

  function gestureScript() {
    return lab.engine.UTF8ToString(lab.engine._qvlab_gesture_script());
  }

  // --- The article and the live path -------------------------------------------------------

  function lineHeight() {
    return parseFloat(getComputedStyle($('article')).lineHeight) || 20;
  }

  function takeDeliveries() {
    const m = lab.engine;
    const count = m._qvlab_take();
    if (count === 0) return;
    const at = m._qvlab_taken() / 8;
    const data = m.HEAPF64;
    const article = $('article');
    const pixelsPerUnit = LINES_PER_NOTCH * lineHeight() / NOTCH;
    const maxY = article.scrollHeight - article.clientHeight;
    const maxX = article.scrollWidth - article.clientWidth;
    for (let i = 0; i < count; ++i) {
      const ms = data[at + 3 * i];
      const amount = data[at + 3 * i + 1];
      const horizontal = data[at + 3 * i + 2] !== 0;
      if (horizontal) {
        // A positive horizontal amount tilts right: the view moves right.
        lab.scrollX = Math.min(Math.max(lab.scrollX + amount * pixelsPerUnit, 0), maxX);
      } else {
        // A positive vertical amount is the wheel turned away from the user: the view moves up.
        lab.scrollY = Math.min(Math.max(lab.scrollY - amount * pixelsPerUnit, 0), maxY);
        lab.gesture.push([ms, amount]);
      }
    }
    article.scrollTop = lab.scrollY;
    article.scrollLeft = lab.scrollX;
  }

  // The live path's work in one animation frame: the engine's frames up to `now`, and their
  // deliveries onto the article.
  function liveStep(now) {
    lab.moving = lab.engine._qvlab_advance(now) === 1;
    takeDeliveries();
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

  function onWheel(event) {
    if (!lab.ready) return;
    // Whole notches only; anything finer (a touchpad) stays the browser's, as the host leaves it
    // to the window.
    let delta = 0;
    let horizontal = 0;
    if (event.wheelDeltaY !== 0 && event.wheelDeltaY % NOTCH === 0) {
      delta = event.wheelDeltaY;
    } else if (event.wheelDeltaX !== 0 && event.wheelDeltaX % NOTCH === 0) {
      delta = -event.wheelDeltaX;  // the horizontal wheel's message counts tilting right as positive
      horizontal = 1;
    } else {
      return;
    }
    event.preventDefault();
    const article = $('article');
    const at = event.timeStamp;
    if (lab.engine._qvlab_push(at, delta, horizontal) === 1) {
      // A new gesture: the engine was resting. Its curve goes beside the same events with the
      // values of the gesture before, when they were others.
      if (!samePhysics(lab.physics, lab.felt)) lab.previous = lab.felt;
      lab.felt = lab.physics.slice();
      lab.gesture = [];
      lab.scrollY = article.scrollTop;
      lab.scrollX = article.scrollLeft;
    }
    lab.moving = true;
    askFrame();
  }

  // --- Plots --------------------------------------------------------------------------------

  let positionPlot = null;
  let speedPlot = null;

  // Rows of a quorvel-sim CSV for the first window and axis in it: [[ms, amount]...].
  function csvRows(csv) {
    const rows = [];
    let target = null;
    for (const line of csv.split('\n').slice(1)) {
      if (!line) continue;
      const [ms, window, axis, amount] = line.split(',');
      const key = window + axis;
      if (target === null) target = key;
      if (key === target) rows.push([parseFloat(ms), parseInt(amount, 10)]);
    }
    return rows;
  }

  function plotData(current, previous, intervalMs) {
    const times = [...new Set([0, ...current.map((r) => r[0]), ...previous.map((r) => r[0])])]
      .sort((a, b) => a - b);
    const series = (rows) => {
      const position = [];
      const speed = [];
      let i = 0;
      let sum = 0;
      for (const t of times) {
        let amount = null;
        while (i < rows.length && rows[i][0] <= t) {
          sum += rows[i][1];
          amount = (amount || 0) + rows[i][1];
          ++i;
        }
        position.push(rows.length ? sum : null);
        speed.push(amount === null ? (rows.length && t === 0 ? 0 : null) : amount / intervalMs);
      }
      return [position, speed];
    };
    const [p1, s1] = series(current);
    const [p2, s2] = series(previous);
    return {position: [times, p1, p2], speed: [times, s1, s2]};
  }

  function makePlot(title, unit, element) {
    const width = Math.max(element.clientWidth || 0, 320);
    return new uPlot({
      title,
      width,
      height: 190,
      scales: {x: {time: false}},
      axes: [{label: 'ms from the first event'}, {label: unit, size: 60}],
      series: [
        {label: 'ms'},
        {label: 'these settings', stroke: '#2a6fdb', width: 2, spanGaps: true},
        {label: 'previous settings', stroke: '#d9822b', width: 2, dash: [6, 4], spanGaps: true},
      ],
    }, [[0], [null], [null]], element);
  }

  function drawPlots(current, previous, intervalMs, title) {
    lab.plotted = {current, previous, frameIntervalMs: intervalMs};
    const data = plotData(current, previous, intervalMs);
    if (positionPlot === null) {
      positionPlot = makePlot('Position', 'wheel units', $('plot-position'));
      speedPlot = makePlot('Speed', 'units / ms', $('plot-speed'));
    }
    positionPlot.setData(data.position);
    speedPlot.setData(data.speed);
    $('plot-title').textContent = title;
  }

  // The last gesture: as the engine gave it live, beside the same events with the values in
  // force before the last change.
  function gestureEnded() {
    if (lab.gesture.length === 0) return;
    const script = gestureScript();
    lab.gestureText = script;
    const before = runScript(script, lab.previous);
    const previous = before.ok ? csvRows(before.csv) : [];
    drawPlots(lab.gesture.slice(), previous, 500 / lab.displayHz,
      'The last gesture: ' + lab.gesture.length + ' frames of output');
  }

  // After a change of values: the last gesture replayed with the new values, beside the values
  // it was made with.
  function replotForChange() {
    if (lab.moving || !lab.gestureText) return;
    const now = runScript(lab.gestureText, lab.physics);
    const before = runScript(lab.gestureText, lab.felt);
    if (!now.ok || !before.ok) return;
    drawPlots(csvRows(now.csv), csvRows(before.csv), now.frameIntervalMs,
      'The last gesture, replayed with these settings and the previous ones');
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
    custom.textContent = '(your own)';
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

  function download(name, text) {
    const url = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));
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

  function settingsText() {
    const m = lab.engine;
    const p = lab.physics;
    const bytes = lab.settingsFile ? lab.settingsFile.bytes : new Uint8Array(0);
    return withBytes(bytes, (ptr, length) => m.UTF8ToString(
      m._qvlab_settings_with(ptr, lab.settingsFile ? length : -1, p[0], p[1], p[2], p[3])));
  }

  function openScript(name, text) {
    const run = runScript(text, null);
    lab.lastRun = run;
    if (!run.ok) {
      say(name + ': line ' + run.line + ': ' + run.message, true);
      return run;
    }
    $('csv').textContent = run.csv;
    $('run-summary').textContent = run.summary;
    const rows = csvRows(run.csv);
    drawPlots(rows, [], run.frameIntervalMs, name + ': the first window and axis');
    say('Ran ' + name + ': ' + rows.length + ' deliveries plotted, the CSV below.', false);
    return run;
  }

  function wireFiles() {
    $('open-settings').addEventListener('click', async () => {
      const file = await pick($('settings-file'));
      if (file) await openSettings(file);
    });
    $('download-settings').addEventListener('click', () => {
      download(lab.settingsFile ? lab.settingsFile.name : 'quorvel-host.toml', settingsText());
    });
    $('save-gesture').addEventListener('click', () => {
      if (!lab.gestureText && lab.gesture.length === 0) {
        say('Scroll over the article first: there is no gesture yet.', true);
        return;
      }
      download('gesture.qvs', gestureScript());
    });
    $('open-script').addEventListener('click', async () => {
      const file = await pick($('script-file'));
      if (file) openScript(file.name, await file.text());
    });
  }

  // --- The article's text -----------------------------------------------------------------

  function fillArticle() {
    const article = $('article');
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
    ];
    let html = '';
    for (let section = 1; section <= 40; ++section) {
      const [title, text] = topics[(section - 1) % topics.length];
      html += `<h2>${section}. ${title}</h2>`;
      for (let p = 0; p < 4; ++p) html += `<p>${text}</p>`;
    }
    article.innerHTML = html;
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
    fillArticle();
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
    lab.felt = lab.physics.slice();
    lab.previous = lab.physics.slice();
    lab.displayHz = await measureDisplayHz();
    const p = lab.physics;
    lab.engine._qvlab_configure(lab.displayHz, p[0], p[1], p[2], p[3]);
    buildControls();
    showValues();
    wireFiles();
    $('article').addEventListener('wheel', onWheel, {passive: false});
    $('physics').disabled = false;
    $('files').disabled = false;
    drawPlots([], [], 500 / lab.displayHz, 'The last gesture: none yet, scroll over the article');
    lab.ready = true;
    status.textContent = 'Engine ready: the display runs at ' + lab.displayHz +
      ' Hz, the engine at twice that. Scroll over the article.';
    status.className = 'ready';
  }

  lab.openScript = openScript;
  lab.openSettings = openSettings;
  lab.settingsText = settingsText;
  window.addEventListener('error', (event) => {
    if (!lab.ready) fail(event.message);
  });
  start();
})();
