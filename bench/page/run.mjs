// Page figures in headless Chromium, with the scripted bridge of the page
// tests: the first paint of the Prismo page after the bridge answers, the
// script time of applying a snapshot with 500 presets, and a 2-second slider
// drag (frames a second, long tasks). Prints the figures; asserts nothing.
//   node bench/page/run.mjs [runs]
import { launch, openPage } from '../../tests/page/harness.mjs';
import { online, snapshot, presets } from '../../tests/page/fixtures.mjs';

const runs = Number(process.argv[2] ?? 15);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);
const ms = (x) => `${x.toFixed(2)} ms`;

const browser = await launch();
try {
  // First paint: from the moment PrismoState's answer is handed to the page
  // to the first frame that shows the built page.
  for (const count of [20, 500]) {
    const paints = [];
    for (let i = 0; i < runs; i++) {
      const kit = await openPage(browser, online({ PrismoState: { hold: true } }), { clock: false });
      await kit.page.waitForFunction(() => window.__bridge.heldCount('PrismoState') === 1);
      paints.push(await kit.page.evaluate((snap) => new Promise((resolve) => {
        const t0 = performance.now();
        window.__bridge.resolve('PrismoState', snap);
        const frame = () => {
          // The first frame's rendering runs after its animation callbacks; a
          // message posted from one arrives once that frame is drawn.
          if (document.querySelector('.p-grid')) {
            requestAnimationFrame(() => {
              const c = new MessageChannel();
              c.port1.onmessage = () => resolve(performance.now() - t0);
              c.port2.postMessage(0);
            });
          } else {
            requestAnimationFrame(frame);
          }
        };
        requestAnimationFrame(frame);
      }), snapshot({ presets: presets(count) })));
      await kit.close();
    }
    console.log(`first paint of the Prismo page (${count} presets) after the bridge answers: median ${ms(median(paints))}, worst ${ms(max(paints))} over ${runs} runs (budget 100 ms)`);
  }

  // Snapshot with 500 presets: script time of the event, first with a new
  // list, then with the same keys and other fields changing.
  const kit = await openPage(browser, online(), { clock: false });
  await kit.page.waitForSelector('.p-grid');
  const figures = await kit.page.evaluate(({ a, b, n }) => {
    const time = (data) => {
      const t = performance.now();
      window.__bridge.emit('prismo', data);
      return performance.now() - t;
    };
    const rebuild = [];
    const same = [];
    for (let i = 0; i < n; i++) {
      rebuild.push(time(i % 2 ? a : b));
    }
    time(a);
    document.querySelectorAll('.preset').forEach((el) => { el.__row = true; });
    for (let i = 0; i < n; i++) {
      same.push(time({ ...a, status: `สถานะ ${i}`, selected: a.presets[i % 500].key, strength: i % 100 }));
    }
    const kept = [...document.querySelectorAll('.preset')].every((el) => el.__row);
    return { rebuild, same, kept };
  }, { a: snapshot({ presets: presets(500) }), b: snapshot({ presets: presets(501).slice(1) }), n: runs * 4 });
  // The cards after the first 60 are drawn by a frame callback: its time.
  const deferred = await kit.page.evaluate(async ({ a, b, n }) => {
    const raf = window.requestAnimationFrame;
    const times = [];
    window.requestAnimationFrame = (fn) => raf((t) => {
      const s = performance.now();
      fn(t);
      times.push(performance.now() - s);
    });
    const out = [];
    for (let i = 0; i < n; i++) {
      times.length = 0;
      window.__bridge.emit('prismo', i % 2 ? a : b);
      await new Promise((r) => raf(() => raf(() => raf(r))));
      out.push(Math.max(0, ...times));
    }
    window.requestAnimationFrame = raf;
    return out;
  }, { a: snapshot({ presets: presets(500) }), b: snapshot({ presets: presets(501).slice(1) }), n: runs * 4 });
  console.log(`snapshot with 500 presets, list rebuilt (new keys): median ${ms(median(figures.rebuild))}, worst ${ms(max(figures.rebuild))} for the event (first 60 cards); the other 440 a frame later: median ${ms(median(deferred))}, worst ${ms(max(deferred))}`);
  console.log(`snapshot with 500 presets, same keys (status, selection, strength change): median ${ms(median(figures.same))}, worst ${ms(max(figures.same))} (budget 8 ms); rows kept: ${figures.kept}`);

  // Slider drag for 2 s while snapshots arrive ten times a second.
  await kit.page.click('[data-tab="effects"]');
  const box = await kit.page.locator('[data-path="effects.width"]').boundingBox();
  await kit.page.evaluate((snap) => {
    window.__frames = [];
    window.__long = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); })
      .observe({ type: 'longtask', buffered: false });
    const tick = (t) => { window.__frames.push(t); window.__raf = requestAnimationFrame(tick); };
    window.__raf = requestAnimationFrame(tick);
    let i = 0;
    window.__feed = setInterval(() => window.__bridge.emit('prismo', { ...snap, status: `tick ${i++}` }), 100);
  }, snapshot({ presets: presets(500) }));
  const y = box.y + box.height / 2;
  await browser.startTracing(kit.page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await kit.page.mouse.move(box.x + 4, y);
  await kit.page.mouse.down();
  const start = Date.now();
  let step = 0;
  while (Date.now() - start < 2000) {
    const f = (Math.sin(step++ / 12) + 1) / 2;
    await kit.page.mouse.move(box.x + 4 + f * (box.width - 8), y);
    await kit.page.waitForTimeout(8);
  }
  await kit.page.mouse.up();
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  // Tasks of the page's main thread (the renderer thread that ran the page's
  // frames), in ms.
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const tasks = events.filter((e) => e.name === 'RunTask' && e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid).map((e) => e.dur / 1000);
  const drag = await kit.page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    clearInterval(window.__feed);
    const f = window.__frames;
    const gaps = f.slice(1).map((t, i) => t - f[i]);
    return { fps: (f.length - 1) / ((f[f.length - 1] - f[0]) / 1000), worstGap: Math.max(...gaps), long: window.__long };
  });
  const sent = (await kit.calls('PrismoScene')).length;
  console.log(`slider drag, 2 s with 500 presets and 10 snapshots a second: ${drag.fps.toFixed(1)} frames a second, worst frame gap ${ms(drag.worstGap)}, long tasks: ${drag.long.length}${drag.long.length ? ` (longest ${ms(max(drag.long))})` : ''}; ${step} moves sent ${sent} scene calls`);
  console.log(`  trace of the drag: ${tasks.length} main-thread tasks, longest ${tasks.length ? ms(max(tasks)) : '-'}, over 50 ms: ${tasks.filter((t) => t > 50).length}`);
  await kit.close();
} finally {
  await browser.close();
}
