// Helpers for the install and update flows of the built program: copies of
// the program with another version marker, update archives, scratch users
// with a downloads and a desktop folder, a development store of each flow's
// own, and the processes the program starts by itself (they are not the
// test's children: they are found through app.pid and /proc).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import zlib from 'node:zlib';
import { ROOT, alive, scratchHome, treeOf, until } from './program.mjs';

// The marker is built from two pieces, so this file never holds it whole.
const MARK = 'KIVRA' + 'VER:';

// The version in the program file's marker (the scanner's rule: digits and
// dots between "KIVRAVER:" and ":END").
export function markerOf(file) {
  const bytes = fs.readFileSync(file);
  const re = new RegExp(`${MARK}([0-9.]{1,32}):END`, 'g');
  const found = [...bytes.toString('latin1').matchAll(re)].map((m) => m[1]);
  return found.length === 1 ? found[0] : found;
}

// A copy of the program whose marker says version instead: the same bytes
// with the marker's version rewritten in place (same length, so nothing
// else in the file moves).
export function markedBytes(source, version) {
  const bytes = fs.readFileSync(source);
  const start = bytes.indexOf(MARK, 0, 'latin1');
  if (start < 0 || bytes.indexOf(MARK, start + 1, 'latin1') >= 0) throw new Error(`${source}: not exactly one marker`);
  const from = start + MARK.length;
  const end = bytes.indexOf(':END', from, 'latin1');
  if (end - from !== version.length) throw new Error(`marker ${bytes.toString('latin1', from, end)} and ${version} differ in length`);
  bytes.write(version, from, 'latin1');
  return bytes;
}

export function withMarker(source, target, version) {
  const bytes = markedBytes(source, version);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, bytes, { mode: 0o755 });
  fs.chmodSync(target, 0o755);
  return target;
}

const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(buf) {
  let c = -1;
  for (let i = 0; i < buf.length; i++) c = CRC[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

// A ZIP archive of the entries ([name, bytes]), deflated.
export function zipOf(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const packed = zlib.deflateRawSync(data, { level: 1 });
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);  // names in UTF-8
    local.writeUInt16LE(8, 8);       // deflate
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    parts.push(local, nameBytes, packed);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    dir.writeUInt16LE(0x0800, 8);
    dir.writeUInt16LE(8, 10);
    dir.writeUInt32LE(crc, 16);
    dir.writeUInt32LE(packed.length, 20);
    dir.writeUInt32LE(data.length, 24);
    dir.writeUInt16LE(nameBytes.length, 28);
    dir.writeUInt32LE(offset, 42);
    central.push(dir, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }
  const centralBytes = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralBytes.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, centralBytes, end]);
}

// A scratch user as tests/desktop has it, plus a downloads folder and a
// desktop folder that user-dirs.dirs names (not the default "Desktop", so
// the entry proves the file was read).
export function scratchUser() {
  const dirs = scratchHome();
  dirs.downloads = path.join(dirs.home, 'Downloads');
  dirs.desktop = path.join(dirs.home, 'Schreibtisch');
  fs.mkdirSync(dirs.downloads);
  fs.mkdirSync(dirs.desktop);
  fs.writeFileSync(path.join(dirs.config, 'user-dirs.dirs'),
    '# written by the test\nXDG_DESKTOP_DIR="$HOME/Schreibtisch"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  dirs.installDir = path.join(dirs.data, 'KIVRA SERVICE');
  dirs.installed = path.join(dirs.installDir, 'kivra-service');
  dirs.menuEntry = path.join(dirs.data, 'applications', 'kivra-service.desktop');
  dirs.desktopEntry = path.join(dirs.desktop, 'kivra-service.desktop');
  dirs.pidFile = path.join(dirs.appDir, 'app.pid');
  return dirs;
}

// The environment of a user's start: no --settled is added here.
export function userEnvironment(dirs, store) {
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    KIVRA_BROWSER: dirs.browser,
    LSAN_OPTIONS: `suppressions=${path.join(ROOT, 'tests/app/shell/lsan.supp')}`,
  };
  delete env.XDG_DESKTOP_DIR;
  delete env.XDG_DOWNLOAD_DIR;
  if (store) env.MORVI_SERVER = store;
  else delete env.MORVI_SERVER;
  return env;
}

// Every process tree this module was told about that has not ended yet:
// a failed check leaves copies running, which endAll (and the exit) ends
// by their pids.
const leftovers = new Set();
export function endAll() {
  for (const pid of leftovers) for (const p of treeOf(pid).reverse()) try { process.kill(p, 'SIGKILL'); } catch {}
  leftovers.clear();
}
process.on('exit', endAll);
export const forget = (pid) => leftovers.delete(pid);
export const remember = (pid) => leftovers.add(pid);

// Starts program (a path inside the scratch user) as the user would: the
// result has the child, its log and a promise of its end ({code, signal}).
export function launch(program, args, env, cwd) {
  const child = spawn(program, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  remember(child.pid);
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => { forget(child.pid); resolve({ code, signal }); }));
  return { child, pid: child.pid, ended, log: () => log };
}

// Ends a started program that a failed check left running, with what it
// started, by their pids.
export function end(program) {
  if (!program || program.child.exitCode !== null || program.child.signalCode !== null) return;
  for (const p of treeOf(program.pid).reverse()) try { process.kill(p, 'SIGKILL'); } catch {}
}

// Waits at most ms for the started program to end.
export async function endOf(program, ms = 30000) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the program did not end within ${ms} ms\n${program.log()}`)), ms); });
  try {
    return await Promise.race([program.ended, limit]);
  } finally {
    clearTimeout(timer);
  }
}

export function processInfo(pid) {
  try {
    return {
      pid,
      exe: fs.readlinkSync(`/proc/${pid}/exe`),
      cwd: fs.readlinkSync(`/proc/${pid}/cwd`),
      args: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean),
    };
  } catch {
    return null;
  }
}

export function readPid(file) {
  try {
    const n = Number(fs.readFileSync(file, 'utf8').trim());
    return Number.isInteger(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

// The copy whose window is open, as app.pid names it (a copy the test did
// not start itself): waits for app.pid to name a live process other than
// the ones in not.
export async function openCopy(dirs, not = [], ms = 30000) {
  const pid = await until(() => {
    const p = readPid(dirs.pidFile);
    return p && !not.includes(p) && alive(p) ? p : null;
  }, `app.pid to name a running copy (${dirs.pidFile})`, ms);
  remember(pid);
  return processInfo(pid);
}

// Asks a copy to end as the session would (SIGTERM closes its window) and
// waits until it and everything it started have ended.
export async function close(pid, ms = 20000) {
  const tree = treeOf(pid);
  try { process.kill(pid, 'SIGTERM'); } catch {}
  await until(() => tree.every((p) => !alive(p)), `copy ${pid} and its browser to end`, ms);
  forget(pid);
}

// A development store of the flow's own (its update offer is global to it),
// on a free port; stop() ends it.
export async function devStore() {
  const child = spawn('/usr/bin/python3', [path.join(ROOT, 'tools/dev-store/dev_store.py'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  remember(child.pid);
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the development store did not start')), 20000);
    lines.once('line', (l) => { clearTimeout(timer); resolve(Number(l.trim())); });
    child.once('exit', () => reject(new Error('the development store ended')));
  });
  const url = `http://127.0.0.1:${port}`;
  const post = (p, body) => fetch(`${url}${p}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
    .then(async (r) => { if (!r.ok) throw new Error(`${p}: ${r.status}`); return r.json(); });
  return {
    url,
    post,
    requests: () => fetch(`${url}/_admin/requests`).then((r) => r.json()).then((j) => j.requests),
    stop() { forget(child.pid); child.kill('SIGTERM'); },
  };
}

// A signed-in user: an account in the store, and its token in kivra.json as
// a state file of an earlier version kept it (in plain text; the program
// takes it and seals it at its next save).
export async function signIn(dirs, store) {
  const r = await store.post('/api/register', { name: 'ผู้ทดสอบ', email: 'flows@example.com', password: 'kivra-pass-1' });
  fs.mkdirSync(dirs.appDir, { recursive: true });
  fs.writeFileSync(path.join(dirs.appDir, 'kivra.json'), JSON.stringify({ token: r.token }, null, 2), { mode: 0o600 });
  return r.token;
}

// The keys of a freedesktop entry's [Desktop Entry] group.
export function desktopEntry(file) {
  const out = {};
  let group = '';
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const g = /^\[(.*)\]$/.exec(line);
    if (g) { group = g[1]; continue; }
    const kv = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (kv && group === 'Desktop Entry') out[kv[1]] = kv[2];
  }
  return out;
}

// Exec's value as a desktop reads it: the string-level escapes first, then
// the quoting of the command line (a quoted argument with \" \` \$ \\).
export function execArguments(value) {
  const unescaped = value.replace(/\\(.)/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c] ?? `\\${c}`);
  const args = [];
  let i = 0;
  while (i < unescaped.length) {
    if (unescaped[i] === ' ') { i++; continue; }
    let arg = '';
    if (unescaped[i] === '"') {
      i++;
      while (i < unescaped.length && unescaped[i] !== '"') {
        if (unescaped[i] === '\\' && '"`$\\'.includes(unescaped[i + 1])) i++;
        arg += unescaped[i++];
      }
      if (unescaped[i] !== '"') throw new Error(`unterminated quote in ${value}`);
      i++;
    } else {
      while (i < unescaped.length && unescaped[i] !== ' ') arg += unescaped[i++];
    }
    args.push(arg);
  }
  return args;
}
