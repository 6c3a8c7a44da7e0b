// Runs the page in headless Chromium the way the window shell shows it: the
// assembled page folder served from the page's origin with the
// content-security policy as a header, and a scripted bridge in place of
// window.kivra that records calls, answers from a table and sends events.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const ORIGIN = 'https://kivra.invalid';
export const CSP = fs.readFileSync(path.join(ROOT, 'frontend/csp.txt'), 'utf8').trim();

let folder = null;

// The page folder as the program embeds it, assembled once per process.
export function pageFolder() {
  if (!folder) {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kivra-page-'));
    execFileSync(path.join(ROOT, 'scripts/page-files'), [folder], { stdio: 'inherit' });
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  }
  return folder;
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of ['/usr/bin', ...(process.env.PATH ?? '').split(':')]) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('no Chromium found: install the chromium package or set CHROMIUM');
}

export function launch() {
  return chromium.launch({ executablePath: findChromium(), headless: true, args: ['--disable-gpu', '--font-render-hinting=none'] });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.txt': 'text/plain; charset=utf-8',
};

// The scripted bridge, run in the page before its scripts. An answer is
// {value}, {error} (the rejection text), {never: true}, {hold: true} (kept
// until the test resolves it), or {seq: [answers]} taken in turn, the last
// one repeating. Calls without an answer resolve with null.
function bridge(table) {
  const calls = [];
  const subs = {};
  const held = {};
  const answers = { ...table };
  const take = (name) => {
    const a = answers[name];
    if (a && Array.isArray(a.seq)) return a.seq.length > 1 ? a.seq.shift() : a.seq[0];
    return a;
  };
  window.kivra = {
    call(name, ...args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const a = take(name);
      if (a === undefined) return Promise.resolve(null);
      if (a.never) return new Promise(() => {});
      if (a.hold) return new Promise((resolve, reject) => { (held[name] ||= []).push({ resolve, reject }); });
      if ('error' in a) return Promise.reject(a.error);
      return Promise.resolve(structuredClone(a.value));
    },
    on(event, fn) { (subs[event] ||= []).push(fn); },
  };
  window.__bridge = {
    calls,
    set(name, answer) { answers[name] = answer; },
    emit(event, data) { for (const fn of subs[event] ?? []) fn(structuredClone(data)); },
    resolve(name, value) { held[name].shift().resolve(structuredClone(value)); },
    reject(name, error) { held[name].shift().reject(error); },
    heldCount(name) { return (held[name] ?? []).length; },
    clear() { calls.length = 0; },
  };
}

// Opens the page with the given answers. Options: viewport, clock (fake
// timers through page.clock, paused, on unless false), reducedMotion.
export async function openPage(browser, answers, { viewport = { width: 1180, height: 780 }, clock = true, reducedMotion = 'reduce' } = {}) {
  const dir = pageFolder();
  const context = await browser.newContext({ viewport, reducedMotion, locale: 'th-TH' });
  const page = await context.newPage();
  const problems = { errors: [], dialogs: [], foreign: [] };
  page.on('pageerror', (e) => problems.errors.push(String(e)));
  page.on('dialog', (d) => { problems.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      problems.foreign.push(url.href);
      return route.abort();
    }
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(dir, rel);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      return route.fulfill({ status: 404, body: 'not found', headers: { 'Content-Security-Policy': CSP } });
    }
    return route.fulfill({
      status: 200,
      body: fs.readFileSync(file),
      headers: { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP },
    });
  });
  if (clock) await page.clock.install({ time: new Date('2026-01-05T10:00:00Z') });
  await page.addInitScript(bridge, answers);
  await page.goto(`${ORIGIN}/index.html`);
  if (clock) {
    // From here time stands still until the test moves it with run().
    // The page's clock runs on while the request travels: aim a little
    // ahead, and again if it got there first.
    for (let tries = 0; ; tries++) {
      try {
        await page.clock.pauseAt(await page.evaluate(() => Date.now() + 200));
        break;
      } catch (e) {
        if (tries === 4) throw e;
      }
    }
  }
  const kit = {
    page,
    context,
    problems,
    calls: (name) => page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name),
    names: () => page.evaluate(() => window.__bridge.calls.map((c) => c.name)),
    clear: () => page.evaluate(() => window.__bridge.clear()),
    set: (name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]),
    emit: (event, data) => page.evaluate(([e, d]) => window.__bridge.emit(e, d), [event, data]),
    resolve: (name, value) => page.evaluate(([n, v]) => window.__bridge.resolve(n, v), [name, value]),
    reject: (name, error) => page.evaluate(([n, e]) => window.__bridge.reject(n, e), [name, error]),
    run: (ms) => page.clock.runFor(ms),
    toasts: () => page.$$eval('#toasts .toast', (els) => els.map((e) => ({ text: e.textContent, kind: e.className }))),
    close: () => context.close(),
  };
  return kit;
}
