// Quorvel Lab's figures, printed (no test asserts them): the simulator's benchmark session (60 s
// of virtual time, six windows) run inside the page, and the cost of the live scroll path per
// animation frame (the engine's frames up to the browser's frame, the deliveries taken and the
// article scrolled) over a minute of notches. Environment as for lab_test.cjs.
'use strict';
const path = require('node:path');
const puppeteer = require('puppeteer-core');

(async () => {
  const site = path.resolve(process.env.QUORVEL_LAB_SITE);
  const browser = await puppeteer.launch({
    executablePath: process.env.QUORVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      '--disable-background-networking', '--disable-component-update', '--no-first-run',
      '--window-size=1280,900'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1280, height: 900});
    await page.goto('file://' + path.join(site, 'index.html'));
    await page.waitForFunction(() => window.quorvelLab && window.quorvelLab.ready);

    const runs = Number(process.env.QUORVEL_LAB_BENCH_RUNS || 20);
    const session = await page.evaluate((n) => {
      const m = window.quorvelLab.engine;
      m._qvlab_bench_session(1);  // warm up
      return JSON.parse(m.UTF8ToString(m._qvlab_bench_session(n)));
    }, runs);
    console.log(`six-window minute in the page: ${session.msPerRun.toFixed(2)} ms per session ` +
                `(${runs} runs, ${session.deliveries} deliveries each)`);

    // The live path in a loop, paced by a virtual 60 Hz clock instead of the browser's: a notch
    // every 120 ms for 60 s, 3600 animation frames, timed as a whole.
    const loop = await page.evaluate(() => {
      const lab = window.quorvelLab;
      const m = lab.engine;
      const frames = 3600;
      const start = performance.now() - 70000;  // over before the live part below begins
      const t0 = performance.now();
      for (let i = 0; i < frames; ++i) {
        const now = start + i * 1000 / 60;
        if (i % 7 === 0) m._qvlab_push(now - 1, i % 140 < 70 ? -120 : 120, 0);
        lab.liveStep(now);
      }
      return (performance.now() - t0) / frames * 1000;
    });
    console.log(`live scroll path per animation frame, 3600 frames in a loop: ${loop.toFixed(1)} us`);

    // Live: a notch every 120 ms for 12 s, now down, now up, over the article.
    const box = await (await page.$('#article')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => { window.quorvelLab.frameCosts.length = 0; });
    for (let i = 0; i < 100; ++i) {
      await page.mouse.wheel({deltaY: i % 20 < 10 ? 100 : -100});
      await new Promise((r) => setTimeout(r, 120));
    }
    await page.waitForFunction(() => !window.quorvelLab.moving, {timeout: 10000});
    const costs = await page.evaluate(() => window.quorvelLab.frameCosts.slice());
    costs.sort((a, b) => a - b);
    const at = (q) => costs[Math.min(costs.length - 1, Math.floor(q * costs.length))] * 1000;
    const mean = costs.reduce((s, c) => s + c, 0) / costs.length * 1000;
    console.log(`live scroll path per animation frame: mean ${mean.toFixed(1)} us, ` +
                `median ${at(0.5).toFixed(1)} us, p99 ${at(0.99).toFixed(1)} us, ` +
                `max ${at(1).toFixed(1)} us over the last ${costs.length} frames ` +
                `(the browser's clock: ${await page.evaluate(() => {
                  const t0 = performance.now(); let t = t0; while (t === t0) t = performance.now();
                  return ((t - t0) * 1000).toFixed(0);
                })} us resolution)`);
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
