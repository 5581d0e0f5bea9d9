// Quorvel Lab in headless Chromium: the wheel through the engine onto the article, the sliders,
// the settings file through quorvel-sim, scripts against quorvel-sim's own CSV, and loading from
// disk and from 127.0.0.1 with no request leaving the machine and no error in the console.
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
const {serve} = require('../serve.cjs');

const site = path.resolve(process.env.QUORVEL_LAB_SITE);
const sim = process.env.QUORVEL_SIM;
const out = path.resolve(process.env.QUORVEL_LAB_OUT);
const examples = path.resolve(__dirname, '../../examples');
const fileUrl = 'file://' + path.join(site, 'index.html');

let browser;
let server;

before(async () => {
  fs.rmSync(out, {recursive: true, force: true});
  fs.mkdirSync(path.join(out, 'downloads'), {recursive: true});
  server = await serve(site, 0);
  browser = await puppeteer.launch({
    executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      // Nothing of the browser's own: no updates, no sync, no field trials, no first-run pages.
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions', '--no-first-run',
      '--no-default-browser-check', '--disable-field-trial-config', '--metrics-recording-only',
      '--disable-features=Translate,MediaRouter,OptimizationHints',
      '--window-size=1280,900',
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// A page opened at `url`, ready, with every request and every console error it makes recorded.
async function openLab(url) {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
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

// One notch down over the article, then the gesture to its end: the scroll it made, in pixels,
// and the engine's total.
async function notch(page) {
  const before = await page.evaluate(() => {
    window.quorvelLab.plotted.current = [];
    return document.getElementById('article').scrollTop;
  });
  const box = await (await page.$('#article')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel({deltaY: 100});
  await page.waitForFunction(
    () => !window.quorvelLab.moving && window.quorvelLab.plotted.current.length > 0,
    {timeout: 10000});
  return page.evaluate((start) => {
    const lab = window.quorvelLab;
    const total = lab.gesture.reduce((sum, d) => sum + d[1], 0);
    const lineHeight = parseFloat(getComputedStyle(document.getElementById('article')).lineHeight);
    return {
      scrolled: document.getElementById('article').scrollTop - start,
      total,
      expected: -total / 120 * 3 * lineHeight,
      points: lab.plotted.current.length,
    };
  }, before);
}

function runSim(args) {
  return childProcess.execFileSync(sim, args, {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
}

test('one notch scrolls the engine\'s total; distance 1 and no acceleration scroll 120 units; ' +
     'the settings download reads the same in quorvel-sim', async () => {
  const {page, seen} = await openLab(fileUrl);
  const one = await notch(page);
  assert.equal(one.total, -780, 'the engine\'s total for one notch at the defaults');
  assert.ok(Math.abs(one.scrolled - one.expected) <= 1, JSON.stringify(one));
  assert.ok(one.points > 10, 'the plot holds the gesture\'s points');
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
  const nativeTotal = runSim([gesture]).trim().split('\n').slice(1)
    .reduce((sum, row) => sum + parseInt(row.split(',')[3], 10), 0);
  assert.equal(nativeTotal, small.total);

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

test('every example opened in the page gives quorvel-sim\'s CSV byte for byte; a faulty ' +
     'script and a faulty settings file are refused with their place', async () => {
  const {page, seen} = await openLab(fileUrl);
  const open = async (button, file) => {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(button)]);
    await chooser.accept([file]);
  };
  for (const name of fs.readdirSync(examples).filter((f) => f.endsWith('.qvs')).sort()) {
    const file = path.join(examples, name);
    await page.evaluate(() => { document.getElementById('csv').textContent = ''; });
    await open('#open-script', file);
    await page.waitForFunction(() => document.getElementById('csv').textContent !== '');
    const csv = await page.$eval('#csv', (e) => e.textContent);
    assert.equal(csv, runSim([file]), name);
  }

  const badScript = path.join(out, 'bad.qvs');
  fs.writeFileSync(badScript, 'window 1\nat 10 wheel 120 7 0 0\n');
  await open('#open-script', badScript);
  await page.waitForFunction(() => /line 2/.test(document.getElementById('file-message').textContent));

  const badSettings = path.join(out, 'bad.toml');
  fs.writeFileSync(badSettings, '[physics]\ndistance_scale = 2.0\nsmoothing_ms = "slow"\n');
  await open('#open-settings', badSettings);
  await page.waitForFunction(() => /bad\.toml:3:\d+: /.test(
    document.getElementById('file-message').textContent));
  // Refused whole: the values in force stay.
  assert.equal(await page.evaluate(() => window.quorvelLab.physics[0]), 6.5);

  assert.deepEqual(seen.errors, []);
  await page.close();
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
