// Starts the real desktop program and looks into its window: a scratch home
// for each start, the program's log, the browser's DevTools port, the X
// windows of the program and its browser, and the processes' memory.
//
// The program talks to its browser over a private pipe only and opens no
// debugging port. Only this test adds one: KIVRA_BROWSER points the program
// at a small wrapper that starts /usr/bin/chromium with the program's own
// arguments plus --remote-debugging-port=0; the browser then writes the port
// it chose to DevToolsActivePort in the --user-data-dir the program passed.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PROGRAM = process.env.KIVRA_PROGRAM ?? path.join(ROOT, 'build/debug/src/app/kivra-service');
export const SHOTS = process.env.KIVRA_SHOTS ?? path.join(ROOT, 'build/desktop-shots');
export const ORIGIN = 'https://kivra.invalid';

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it gives something truthy; fails with what after ms.
export async function until(fn, what, ms = 20000, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// A scratch home: configuration, data and runtime folders of its own, so
// the program's state, its single-instance lock and its browser profile
// belong to this test alone.
export function scratchHome() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'kivra-desktop-'));
  const dirs = { base, home: path.join(base, 'home'), config: path.join(base, 'config'), data: path.join(base, 'data'), runtime: path.join(base, 'run') };
  for (const d of [dirs.home, dirs.config, dirs.data, dirs.runtime]) fs.mkdirSync(d, { mode: 0o700 });
  dirs.appDir = path.join(dirs.config, 'KIVRA SERVICE');
  dirs.profile = path.join(dirs.appDir, 'webview');
  dirs.browser = path.join(base, 'browser');
  // A small library of looks, as the player's own folder would hold it.
  dirs.presets = path.join(dirs.data, 'KIVRATonelab', 'Presets');
  fs.mkdirSync(dirs.presets, { recursive: true });
  for (const [file, name, b, w] of [['sunset', 'แสงเย็น', 6, 12], ['night', 'กลางคืน', -8, -10], ['vivid', 'สดใส', 4, 0]]) {
    const preset = { format: 'kivra-service-prismo-v1', name, look: { brightness: b, contrast: 5, saturation: 10, warmth: w } };
    fs.writeFileSync(path.join(dirs.presets, `${file}.kivrashade.json`), JSON.stringify(preset));
  }
  fs.writeFileSync(dirs.browser, '#!/bin/sh\n# The test\'s own port into the page; the program never opens one.\nexec /usr/bin/chromium "$@" --remote-debugging-port=0\n', { mode: 0o755 });
  return dirs;
}

export function environment(dirs, { ownBrowser = false } = {}) {
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    KIVRA_BROWSER: dirs.browser,
    KIVRA_SHELL_TIMING: '1',
    LSAN_OPTIONS: `suppressions=${path.join(ROOT, 'tests/app/shell/lsan.supp')}`,
  };
  if (process.env.KIVRA_DEV_STORE) env.MORVI_SERVER = process.env.KIVRA_DEV_STORE;
  // The browser the program finds by itself, as a user's copy runs it.
  if (ownBrowser) delete env.KIVRA_BROWSER;
  return env;
}

// Every program started here, ended at exit if still running (a failed
// check leaves it behind), with the browser it started, by their pids.
const started = new Set();
process.on('exit', () => {
  for (const child of started) stop({ child, pid: child.pid });
});

// Starts the program; the result has the child, its log so far and a
// promise of how it ended ({code, signal}).
export function start(dirs, args = [], options = {}) {
  // The browser writes a new one once it listens; an old one would point
  // at a port nobody holds.
  fs.rmSync(path.join(dirs.profile, 'DevToolsActivePort'), { force: true });
  const t0 = performance.now();
  const child = spawn(PROGRAM, ['--settled', ...args], { env: environment(dirs, options), stdio: ['ignore', 'pipe', 'pipe'] });
  started.add(child);
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => { started.delete(child); resolve({ code, signal }); }));
  return { child, pid: child.pid, t0, ended, log: () => log };
}

// Waits for how the program ended, at most ms.
export async function ending(program, ms = 20000) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the program did not end\n${program.log()}`)), ms); });
  try {
    return await Promise.race([program.ended, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// The browser the program started: its child process running the wrapper.
export function childrenOf(pid) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {}
  }
  return out;
}

export function treeOf(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Resident memory in KiB.
export function rss(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Proportional set size in KiB: shared pages divided among their users, so
// the sum over the browser's processes counts each page once.
export function pss(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Attaches to the page in the program's window through the test's port.
export async function attach(dirs) {
  const portFile = path.join(dirs.profile, 'DevToolsActivePort');
  const port = await until(() => {
    try {
      return Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]) || null;
    } catch {
      return null;
    }
  }, 'DevToolsActivePort');
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(() => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(ORIGIN)), 'the page in the window');
  return { browser, page };
}

export async function x(cmd, ...args) {
  const { stdout } = await run(cmd, args.map(String), { timeout: 10000 });
  return stdout.trim();
}

// The visible top-level windows of a process, through its _NET_WM_PID.
export async function windowsOf(pid) {
  try {
    return (await x('xdotool', 'search', '--onlyvisible', '--pid', pid)).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];  // xdotool fails when nothing matches
  }
}

// The ICCCM state the window manager gives a window: Normal, Iconic, Withdrawn.
// 'gone' when the window no longer exists.
export async function wmState(id) {
  let out;
  try {
    out = await x('xprop', '-id', id, 'WM_STATE');
  } catch (e) {
    if (/BadWindow/.test(String(e.stderr ?? e.message))) return 'gone';
    throw e;
  }
  return /window state: (\w+)/.exec(out)?.[1] ?? 'none';
}

export async function activeWindow() {
  const out = await x('xprop', '-root', '_NET_ACTIVE_WINDOW');
  return Number.parseInt(/# (0x[0-9a-f]+)/.exec(out)?.[1] ?? '0', 16);
}

// The window's outer size as the X server has it.
export async function geometry(id) {
  const out = await x('xdotool', 'getwindowgeometry', id);
  const m = /Geometry: (\d+)x(\d+)/.exec(out);
  return { width: Number(m[1]), height: Number(m[2]) };
}

// Whether the X server shows the window: IsViewable, IsUnMapped, IsUnviewable.
export async function mapState(id) {
  return /Map State: (\w+)/.exec(await x('xwininfo', '-id', id))?.[1] ?? 'none';
}

// The TCP ports the processes listen on (IPv4 and IPv6).
export function listeningPorts(pids) {
  const listening = new Map();  // socket inode -> port
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try { text = fs.readFileSync(table, 'utf8'); } catch { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === '0A') listening.set(f[9], Number.parseInt(f[1].split(':')[1], 16));
    }
  }
  const ports = [];
  for (const pid of pids) {
    let fds = [];
    try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { continue; }
    for (const fd of fds) {
      let link = '';
      try { link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
      const m = /^socket:\[(\d+)\]$/.exec(link);
      if (m && listening.has(m[1])) ports.push({ pid, port: listening.get(m[1]) });
    }
  }
  return ports;
}

export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The browser the program started: its child on the DevTools pipe.
// (Chromium rewrites its command line into one text once it runs.)
export function browserOf(pid) {
  return childrenOf(pid).find((p) => commandLine(p).join(' ').includes('--remote-debugging-pipe'));
}

// Ends a program that is still running, and its browser, by their pids.
export function stop(program) {
  if (!program || program.child.exitCode !== null || program.child.signalCode !== null) return;
  for (const pid of treeOf(program.pid).reverse()) try { process.kill(pid, 'SIGKILL'); } catch {}
}
