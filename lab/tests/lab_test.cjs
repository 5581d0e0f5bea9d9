// Quorvel Lab in headless Chromium: the wheel through the engine onto the article (a notch at
// every display scale, what stays the browser's, other scrolling winning), the sliders, the
// settings file through quorvel-sim, scripts against quorvel-sim's own CSV and its refusals,
// long gestures, the layout at three widths, the server, and loading from disk and from
// 127.0.0.1 with no request leaving the machine and no error in the console.
//
//   QUORVEL_LAB_SITE  the built page (build/lab)
//   QUORVEL_SIM       the native quorvel-sim
//   QUORVEL_LAB_OUT   a scratch folder: downloads, the screenshot
//   NODE_PATH         the node_modules that hold puppeteer-core
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const net = require('node:net');
const {serve} = require('../serve.cjs');

const site = path.resolve(process.env.QUORVEL_LAB_SITE);
const sim = path.resolve(process.env.QUORVEL_SIM);
const out = path.resolve(process.env.QUORVEL_LAB_OUT);
const examples = path.resolve(__dirname, '../../examples');
const fileUrl = 'file://' + path.join(site, 'index.html');

let browser;
let server;

function launch(extra) {
  return puppeteer.launch({
    executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    defaultViewport: null,
    args: [
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      // Nothing of the browser's own: no updates, no sync, no field trials, no first-run pages.
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions', '--no-first-run',
      '--no-default-browser-check', '--disable-field-trial-config', '--metrics-recording-only',
      '--disable-features=Translate,MediaRouter,OptimizationHints',
      '--window-size=1280,900',
      ...(extra || []),
    ],
  });
}

before(async () => {
  fs.rmSync(out, {recursive: true, force: true});
  fs.mkdirSync(path.join(out, 'downloads'), {recursive: true});
  server = await serve(site, 0);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// A page opened at `url`, ready, with every request and every console error it makes recorded.
// `viewport` (default 1280 x 900) is emulated; null leaves the browser's window as it is.
async function openLab(url, viewport, inBrowser) {
  const page = await (inBrowser || browser).newPage();
  if (viewport !== null) await page.setViewport(viewport || {width: 1280, height: 900});
  const seen = {requests: [], errors: []};
  page.on('request', (request) => seen.requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error') seen.errors.push(message.text());
  });
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  page.on('requestfailed', (request) => seen.errors.push('failed: ' + request.url()));
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForFunction(() => window.quorvelLab && window.quorvelLab.ready, {timeout: 20000});
  return {page, seen};
}

function local(url) {
  return url.startsWith('file://') || url.startsWith('data:') || url.startsWith('blob:') ||
    url.startsWith(`http://127.0.0.1:${server.address().port}/`);
}

// Wheel events over the article's middle (`events`: puppeteer wheel deltas, `gapMs` apart), then
// the gesture to its end: the scroll it made, in pixels, and the engine's total.
async function notch(page, events, gapMs) {
  const before = await page.evaluate(() => {
    window.quorvelLab.plotted.current = [];
    return document.getElementById('article').scrollTop;
  });
  const box = await (await page.$('#article')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (const event of events || [{deltaY: 100}]) {
    await page.mouse.wheel(event);
    if (gapMs) await new Promise((r) => setTimeout(r, gapMs));
  }
  await idle(page);
  return page.evaluate((start) => {
    const lab = window.quorvelLab;
    const total = lab.gesture.reduce((sum, d) => sum + d[1], 0);
    const article = document.getElementById('article');
    const lineHeight = parseFloat(getComputedStyle(article).lineHeight);
    return {
      scrolled: article.scrollTop - start,
      total,
      expected: -total / 120 * 3 * lineHeight,
      points: lab.plotted.current.length,
      wheels: lab.gestureWheels.map((w) => w[1]),
      room: article.scrollHeight - article.clientHeight - article.scrollTop,
    };
  }, before);
}

// Until the engine has stopped and the plot shows the gesture.
async function idle(page) {
  await page.waitForFunction(
    () => !window.quorvelLab.moving && window.quorvelLab.plotted.current.length > 0,
    {timeout: 20000});
}

// Records every wheel event the page sees after its own handler: what the browser sent and
// whether the page took it.
async function recordWheels(page) {
  await page.evaluate(() => {
    window.seenWheels = [];
    window.addEventListener('wheel', (e) => window.seenWheels.push({
      deltaY: e.deltaY, deltaMode: e.deltaMode, wheelDeltaY: e.wheelDeltaY,
      taken: e.defaultPrevented,
    }));
  });
}

async function openFile(page, button, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(button)]);
  await chooser.accept([file]);
}

function runSim(args, cwd) {
  return childProcess.execFileSync(sim, args, {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], cwd});
}

// quorvel-sim's refusal of a script: its status and its message, run in the script's folder.
function simRefusal(file) {
  const run = childProcess.spawnSync(sim, [path.basename(file)],
    {encoding: 'utf8', cwd: path.dirname(file)});
  return {status: run.status, message: run.stderr.trim()};
}

function totalOf(csv) {
  return csv.trim().split('\n').slice(1).reduce((sum, row) => sum + parseInt(row.split(',')[3], 10), 0);
}

test('one notch scrolls the engine\'s total; distance 1 and no acceleration scroll 120 units; ' +
     'the settings download reads the same in quorvel-sim', async () => {
  const {page, seen} = await openLab(fileUrl);
  const one = await notch(page);
  assert.equal(one.total, -780, 'the engine\'s total for one notch at the defaults');
  assert.ok(Math.abs(one.scrolled - one.expected) <= 1, JSON.stringify(one));
  assert.ok(one.points > 10, 'the plot holds the gesture\'s points');
  // The first gesture has nothing before it to draw.
  assert.equal(await page.evaluate(() => window.quorvelLab.plotted.previous), null);
  assert.deepEqual(await page.$$eval('#plot-position .u-legend .u-label', (e) => e.map((x) => x.textContent)),
    ['these settings', 'wheel events']);
  await page.screenshot({path: path.join(out, 'lab.png')});

  await page.evaluate(() => {
    for (const [key, value] of [['distance_scale', '1'], ['acceleration_gain', '0']]) {
      const input = document.getElementById('value-' + key);
      input.value = value;
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new Event('change'));
    }
  });
  const small = await notch(page);
  // 120 units' worth, whole: the glide's steps sum to the notch's distance.
  assert.strictEqual(small.total, -120, JSON.stringify(small));
  assert.ok(Math.abs(small.scrolled - small.expected) <= 1, JSON.stringify(small));
  // Values that match no preset go by the settings window's word for them.
  assert.equal(await page.$eval('#preset', (e) => e.options[e.selectedIndex].textContent), 'Custom');
  // The gesture beside the same notch with the values of the gesture before: the defaults.
  const previousTotal = await page.evaluate(
    () => window.quorvelLab.plotted.previous.reduce((sum, d) => sum + d[1], 0));
  assert.equal(previousTotal, -780);
  await page.screenshot({path: path.join(out, 'lab-changed.png')});

  const downloads = path.join(out, 'downloads');
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  const downloaded = async (button, name) => {
    await page.click(button);
    const file = path.join(downloads, name);
    for (let i = 0; i < 100 && !fs.existsSync(file); ++i) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(fs.existsSync(file), name + ' was downloaded');
    return file;
  };
  // The saved gesture gives in quorvel-sim what the page scrolled.
  const gesture = await downloaded('#save-gesture', 'gesture.qvs');
  assert.equal(totalOf(runSim([gesture])), small.total);

  const file = await downloaded('#download-settings', 'quorvel-host.toml');
  // The file's four values drive quorvel-sim exactly as a physics line with the page's values.
  const values = await page.evaluate(() => window.quorvelLab.physics.join(' '));
  assert.equal(values, '1 70 0 1');
  const bare = path.join(out, 'notch.qvs');
  const withPhysics = path.join(out, 'notch-physics.qvs');
  const notchScript = 'window 1\nat 0 wheel 120 1 500 500\nat 30 wheel 120 1 500 500\n';
  fs.writeFileSync(bare, notchScript);
  fs.writeFileSync(withPhysics, `physics ${values}\n` + notchScript);
  const viaSettings = runSim([bare, '--settings', file]);
  assert.ok(viaSettings.split('\n').length > 10);
  assert.equal(viaSettings, runSim([withPhysics]));

  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.requests.filter((url) => !local(url)), []);
  await page.close();
});

test('every example opened in the page gives quorvel-sim\'s CSV byte for byte; what quorvel-sim ' +
     'refuses the page refuses with the same words and line; the legend names the physics', async () => {
  const {page, seen} = await openLab(fileUrl);
  const message = () => page.$eval('#file-message', (e) => e.textContent);
  for (const name of fs.readdirSync(examples).filter((f) => f.endsWith('.qvs')).sort()) {
    const file = path.join(examples, name);
    await page.evaluate(() => { document.getElementById('csv').textContent = ''; });
    await openFile(page, '#open-script', file);
    await page.waitForFunction(() => document.getElementById('csv').textContent !== '');
    const csv = await page.$eval('#csv', (e) => e.textContent);
    assert.equal(csv, runSim([file]), name);
  }

  // Each refused by quorvel-sim with exit status 2; the page gives its message word for word.
  const notchLine = 'window 1\nat 0 wheel 120 1 0 0\n';
  const refused = [
    ['undeclared.qvs', Buffer.from('window 1\nat 10 wheel 120 7 0 0\n')],
    ['nul.qvs', Buffer.from('window 1\nat 10 wh\0eel 120 1 0 0\n')],
    ['utf16.qvs', Buffer.from('\ufeff' + notchLine, 'utf16le')],
    ['bad-utf8.qvs', Buffer.concat([Buffer.from('window 1\n# caf'), Buffer.from([0xe9]),
      Buffer.from('\n')])],
    ['surrogate.qvs', Buffer.concat([Buffer.from(notchLine + '# '), Buffer.from([0xed, 0xa0, 0x80]),
      Buffer.from('\n')])],
    // One byte more than a script may hold: refused whole, and the page stays usable.
    ['large.qvs', Buffer.concat([Buffer.from(notchLine), Buffer.alloc((16 << 20) + 1 - notchLine.length, 10)])],
  ];
  for (const [name, bytes] of refused) {
    const file = path.join(out, name);
    fs.writeFileSync(file, bytes);
    const native = simRefusal(file);
    assert.equal(native.status, 2, name + ': ' + native.message);
    await page.evaluate(() => { document.getElementById('file-message').textContent = ''; });
    await openFile(page, '#open-script', file);
    await page.waitForFunction(() => document.getElementById('file-message').textContent !== '');
    assert.equal(await message(), native.message, name);
  }
  assert.match(await message(), /larger than 16 MiB/);
  assert.equal((await notch(page)).total, -780, 'the page still scrolls');

  // The legend says whose physics drew the curve.
  const legend = () => page.$$eval('#plot-position .u-legend .u-label', (e) => e.map((x) => x.textContent));
  const own = path.join(out, 'own-physics.qvs');
  fs.writeFileSync(own, 'physics 3 70 1 1\n' + notchLine);
  await openFile(page, '#open-script', own);
  await page.waitForFunction(() => /^Ran own-physics/.test(document.getElementById('file-message').textContent));
  assert.deepEqual(await legend(), ['the script\'s own physics', 'wheel events']);
  const bare = path.join(out, 'no-physics.qvs');
  fs.writeFileSync(bare, notchLine);
  await openFile(page, '#open-script', bare);
  await page.waitForFunction(() => /^Ran no-physics/.test(document.getElementById('file-message').textContent));
  assert.deepEqual(await legend(), ['the engine\'s default physics', 'wheel events']);

  const badSettings = path.join(out, 'bad.toml');
  fs.writeFileSync(badSettings, '[physics]\ndistance_scale = 2.0\nsmoothing_ms = "slow"\n');
  await openFile(page, '#open-settings', badSettings);
  await page.waitForFunction(() => /bad\.toml:3:\d+: /.test(
    document.getElementById('file-message').textContent));
  // Refused whole: the values in force stay.
  assert.equal(await page.evaluate(() => window.quorvelLab.physics[0]), 6.5);

  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('with whole notches one notch at the defaults arrives as seven notches, and its saved gesture ' +
     'replays the same in quorvel-sim', async () => {
  const {page, seen} = await openLab(fileUrl);
  await page.click('#whole-notches');
  const one = await notch(page);
  assert.equal(one.total, -780 - 60, 'seven notches: 780 units, the last half notch sent whole');
  const amounts = await page.evaluate(() => window.quorvelLab.gesture.map((d) => d[1]));
  assert.ok(amounts.length > 1 && amounts.every((a) => a % 120 === 0 && a !== 0), amounts.join(','));
  const script = await page.evaluate(
    () => window.quorvelLab.engine.UTF8ToString(window.quorvelLab.engine._qvlab_gesture_script()));
  assert.match(script, / notches\n/);
  await page.screenshot({path: path.join(out, 'lab-whole-notches.png')});
  const file = path.join(out, 'whole-notches.qvs');
  fs.writeFileSync(file, script);
  assert.equal(totalOf(runSim([file])), one.total);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('a notch is one notch at display scales 1, 1.25, 1.5 and 2, emulated or forced, and in line ' +
     'mode; a touchpad\'s small steps and Ctrl+wheel stay the browser\'s', async (t) => {
  const raw = [];
  // One notch, then three in quick succession: the engine gets 120 units a notch.
  const check = async (page, label) => {
    await recordWheels(page);
    const one = await notch(page);
    assert.deepEqual(one.wheels, [-120], label + ': ' + JSON.stringify(one));
    assert.equal(one.total, -780, label);
    const three = await notch(page, Array(3).fill({deltaY: 100}), 20);
    assert.deepEqual(three.wheels, [-120, -120, -120], label + ': ' + JSON.stringify(three));
    const seen = await page.evaluate(() => window.seenWheels);
    assert.ok(seen.every((w) => w.taken), label + ': ' + JSON.stringify(seen));
    raw.push(label + ': wheelDeltaY ' + seen.map((w) => w.wheelDeltaY).join(', '));
  };
  for (const scale of [1, 1.25, 1.5, 2]) {
    const {page, seen} = await openLab(fileUrl, {width: 1280, height: 900, deviceScaleFactor: scale});
    await check(page, 'emulated ' + scale);
    assert.deepEqual(seen.errors, []);
    await page.close();
  }
  for (const scale of [1.25, 1.5, 2]) {
    const forced = await launch(['--force-device-scale-factor=' + scale]);
    try {
      const {page} = await openLab(fileUrl, null, forced);
      assert.equal(await page.evaluate(() => window.devicePixelRatio), scale);
      await check(page, 'forced ' + scale);
    } finally {
      await forced.close();
    }
  }
  t.diagnostic(raw.join('; '));

  const {page, seen} = await openLab(fileUrl);
  await recordWheels(page);
  // Line mode, as another browser sends it: three lines a notch.
  const lineWheel = (lines) => page.evaluate((n) => {
    const e = new WheelEvent('wheel', {deltaY: n, deltaMode: WheelEvent.DOM_DELTA_LINE,
      bubbles: true, cancelable: true});
    document.getElementById('article').dispatchEvent(e);
    return e.defaultPrevented;
  }, lines);
  assert.equal(await lineWheel(3), true);
  await idle(page);
  assert.deepEqual(await page.evaluate(() => window.quorvelLab.gestureWheels.map((w) => w[1])), [-120]);
  await page.evaluate(() => { window.quorvelLab.plotted.current = []; });
  assert.equal(await lineWheel(6), true);
  await idle(page);
  assert.deepEqual(await page.evaluate(() => window.quorvelLab.gestureWheels.map((w) => w[1])), [-240]);

  // A touchpad-like stream of small pixel steps (a scroll gesture from the browser's own input
  // synthesis) scrolls natively.
  const pushes = await page.evaluate(() => window.quorvelLab.pushes);
  const top = await page.$eval('#article', (e) => e.scrollTop);
  const cdp = await page.target().createCDPSession();
  const box = await (await page.$('#article')).boundingBox();
  await cdp.send('Input.synthesizeScrollGesture', {x: box.x + box.width / 2, y: box.y + box.height / 2,
    yDistance: -120, gestureSourceType: 'mouse', speed: 400});
  await page.waitForFunction((from) => document.getElementById('article').scrollTop >= from + 100,
    {timeout: 5000}, top);
  assert.equal(await page.evaluate(() => window.quorvelLab.pushes), pushes);
  const fine = await page.evaluate((n) => window.seenWheels.slice(n), 2);
  assert.ok(fine.length > 3 && fine.every((w) => !w.taken && Math.abs(w.wheelDeltaY) < 120),
    JSON.stringify(fine));

  // Ctrl+wheel is left to the browser (it zooms): the engine never sees it.
  await new Promise((r) => setTimeout(r, 300));
  await page.keyboard.down('Control');
  await page.mouse.wheel({deltaY: 100});
  await page.keyboard.up('Control');
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await page.evaluate(() => window.quorvelLab.pushes), pushes);
  assert.equal(await page.evaluate(() => window.seenWheels.at(-1).taken), false);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('other scrolling wins: a script or the End key during a glide takes the article, and the ' +
     'saved gesture says where the glide yielded', async () => {
  const {page, seen} = await openLab(fileUrl);
  const box = await (await page.$('#article')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const spin = async () => {
    await page.evaluate(() => { window.quorvelLab.plotted.current = []; });
    for (let i = 0; i < 6; ++i) await page.mouse.wheel({deltaY: 100});
    await page.waitForFunction(() => document.getElementById('article').scrollTop > 300);
  };

  await spin();
  await page.evaluate(() => { document.getElementById('article').scrollTop = 120; });
  await idle(page);
  await new Promise((r) => setTimeout(r, 200));
  const afterScript = await page.evaluate(() => ({
    top: document.getElementById('article').scrollTop,
    yielded: window.quorvelLab.yielded,
    total: window.quorvelLab.gesture.reduce((sum, d) => sum + d[1], 0),
  }));
  assert.equal(afterScript.top, 120);
  assert.equal(afterScript.yielded, true);
  // The saved gesture clears where the page did, and replays to the same deliveries.
  const script = await page.evaluate(() => window.quorvelLab.gestureText);
  assert.match(script, /^at \d+(\.\d+)? clear/m);
  const file = path.join(out, 'yielded.qvs');
  fs.writeFileSync(file, script);
  assert.equal(totalOf(runSim([file])), afterScript.total);

  await page.focus('#article');
  await spin();
  await page.keyboard.press('End');
  await idle(page);
  await page.waitForFunction(() => {
    const a = document.getElementById('article');
    return a.scrollTop + a.clientHeight >= a.scrollHeight - 1;
  }, {timeout: 5000});
  assert.equal(await page.evaluate(() => window.quorvelLab.yielded), true);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('a gesture of more than a minute replays whole in the page and in quorvel-sim; a script ' +
     'opened mid-glide waits for the glide to end', async () => {
  const {page, seen} = await openLab(fileUrl);
  // 70 s of notches five a second, through the page's own engine calls at page times of its own.
  const live = await page.evaluate(() => {
    const lab = window.quorvelLab;
    const m = lab.engine;
    let total = 0;
    const take = () => {
      const count = m._qvlab_take();
      const at = m._qvlab_taken() / 8;
      for (let i = 0; i < count; ++i) total += m.HEAPF64[at + 3 * i + 1];
    };
    const base = performance.now() + 1000;
    for (let t = 0; t <= 70000; t += 200) {
      m._qvlab_push(base + t, -120, 0);
      take();
    }
    let t = base + 70000;
    do {
      t += 100;
      m._qvlab_advance(t);
      take();
    } while (m._qvlab_advance(t) === 1);
    const script = lab.engine.UTF8ToString(m._qvlab_gesture_script());
    return {total, script};
  });
  const file = path.join(out, 'long.qvs');
  fs.writeFileSync(file, live.script);
  const csv = runSim([file]);
  assert.equal(totalOf(csv), live.total);
  const lastMs = parseFloat(csv.trim().split('\n').at(-1).split(',')[0]);
  assert.ok(lastMs > 70000, 'the last delivery at ' + lastMs + ' ms');
  // The page's replay (the "previous settings" curve) runs it to the end as well.
  const replayed = await page.evaluate((script) => {
    const lab = window.quorvelLab;
    const run = lab.runScript(new TextEncoder().encode(script), lab.physics, {window: 1, horizontal: false});
    return run.rows.reduce((sum, r) => sum + r[1], 0);
  }, live.script);
  assert.equal(replayed, live.total);

  // A script opened while a glide runs waits for it, and the glide's record stays whole.
  const box = await (await page.$('#article')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => { window.quorvelLab.plotted.current = []; });
  await page.mouse.wheel({deltaY: 100});
  const waited = await page.evaluate(() => window.quorvelLab.openScript('one-notch.qvs',
    new TextEncoder().encode('window 1\nat 0 wheel 120 1 0 0\n')));
  assert.equal(waited, null);
  await page.waitForFunction(() => /^Ran one-notch/.test(document.getElementById('file-message').textContent),
    {timeout: 10000});
  assert.equal(await page.evaluate(() => window.quorvelLab.gesture.reduce((sum, d) => sum + d[1], 0)), -780);
  assert.equal(await page.$eval('#csv', (e) => e.textContent),
    runSim([path.join(examples, 'one-notch.qvs')]));
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('the page at 420, 1280 and 1920 px: the plots fill their width, the speed plot is in view ' +
     'at 1280 x 900, a fast spin glides out without reaching the bottom, down is drawn upwards, ' +
     'wheel events are marked, a sideways gesture is plotted and saved', async () => {
  for (const [width, height] of [[420, 900], [1280, 900], [1920, 1080]]) {
    const {page, seen} = await openLab(fileUrl, {width, height});
    // A fast spin at the defaults.
    const spin = await notch(page, Array(20).fill({deltaY: 100}), 15);
    assert.ok(spin.room > 0, width + ': the article ends ' + spin.room + ' px below the view');
    assert.ok(Math.abs(spin.scrolled - spin.expected) <= 1, width + ': ' + JSON.stringify(spin));
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      return {plots: box('#plots').width, canvas: box('#plot-position .uplot').width,
        speedBottom: box('#plot-speed').bottom};
    });
    assert.ok(layout.canvas >= layout.plots - 30 && layout.canvas <= layout.plots,
      width + ': ' + JSON.stringify(layout));
    if (width === 1280) assert.ok(layout.speedBottom <= height, JSON.stringify(layout));
    // Scrolling down draws upwards; each wheel event has its mark.
    const [position] = await page.evaluate(() => window.quorvelLab.plotSeries());
    const curve = position[1].filter((v) => v !== null);
    assert.ok(curve.at(-1) > 0 && curve.at(-1) === -spin.total, width + ': ' + curve.at(-1));
    assert.equal(position.at(-1).filter((v) => v !== null).length, spin.wheels.length);
    await page.screenshot({path: path.join(out, `lab-${width}.png`)});
    if (width === 1280) {
      // The plots follow the window's width.
      await page.setViewport({width: 1000, height});
      await page.waitForFunction((before) =>
        document.querySelector('#plot-position .uplot').getBoundingClientRect().width < before - 50,
      {timeout: 5000}, layout.canvas);
      // Sideways: plotted as such, and saved as a horizontal gesture.
      const side = await notch(page, [{deltaX: 100}]);
      assert.deepEqual(side.wheels, [120]);
      const view = await page.evaluate(() => ({
        horizontal: window.quorvelLab.plotted.horizontal,
        title: document.getElementById('plot-title').textContent,
        left: document.getElementById('article').scrollLeft,
        script: window.quorvelLab.gestureText,
      }));
      assert.equal(view.horizontal, true);
      assert.match(view.title, /horizontal/);
      assert.ok(view.left > 0);
      assert.match(view.script, /wheel 120 1 \d+ \d+ horizontal/);
      await page.screenshot({path: path.join(out, 'lab-sideways.png')});
    }
    assert.deepEqual(seen.errors, []);
    await page.close();
  }
});

test('lab --serve answers a malformed path with 400 and goes on serving', async () => {
  const port = server.address().port;
  const raw = (request) => new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    socket.on('data', (data) => { answer += data; });
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
    socket.write(request);
  });
  const status = (answer) => answer.split('\r\n')[0];
  for (const target of ['/%', '/%00', '/%E0%A4%A', '/a%2F..%2F..%2Fetc']) {
    const answer = await raw(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    assert.match(status(answer), /^HTTP\/1\.1 (400|403|404) /, target);
    if (target !== '/a%2F..%2F..%2Fetc') assert.match(status(answer), / 400 /, target);
  }
  assert.match(status(await raw('NONSENSE\r\n\r\n')), / 400 /);
  const page = await raw('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
  assert.match(status(page), / 200 /);
  assert.match(page, /Quorvel Lab/);
});

test('from 127.0.0.1 the page loads with every request local and no console error', async () => {
  const {page, seen} = await openLab(`http://127.0.0.1:${server.address().port}/`);
  const one = await notch(page);
  assert.equal(one.total, -780);
  assert.ok(seen.requests.length >= 5, seen.requests.join('\n'));
  assert.deepEqual(seen.requests.filter((url) => !local(url)), []);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('without its engine the page says plainly that it cannot load', async () => {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url().endsWith('/quorvel-lab.js')) {
      request.abort();
    } else {
      request.continue();
    }
  });
  await page.goto(fileUrl, {waitUntil: 'load'});
  await page.waitForFunction(() => document.getElementById('status').className === 'failed');
  assert.match(await page.$eval('#status', (e) => e.textContent), /could not be loaded/);
  assert.equal(await page.$eval('#physics', (e) => e.disabled), true);
  await page.close();
});
