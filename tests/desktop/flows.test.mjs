// The built program installing and updating itself, each copy a real
// process with a scratch user (home, XDG folders, a desktop folder named in
// user-dirs.dirs, a runtime folder for the single-instance lock) in an X
// session with a keyring (tests/desktop/run-flows sets these up):
//  - a copy started from the downloads folder installs itself, writes both
//    desktop entries, starts the installed copy with --settled and ends;
//  - an older installed copy is replaced, a newer one is only started;
//  - while the installed copy's window is open a new copy installs nothing
//    and hands over to it through the single-instance lock;
//  - the update: the store offers a newer program, the program downloads,
//    checks and stages it and tells the page; the restart replaces the
//    installed program and the new process finishes the update; bad
//    archives leave the installed program as it was.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { PROGRAM, ORIGIN, activeWindow, alive, browserOf, until, windowsOf, wmState, x } from './program.mjs';
import {
  close, desktopEntry, devStore, end, endAll, endOf, execArguments, launch, markedBytes, markerOf, openCopy, scratchUser, signIn, userEnvironment,
  withMarker, zipOf,
} from './install.mjs';

const VERSION = markerOf(PROGRAM);
assert.equal(typeof VERSION, 'string', `${PROGRAM} carries no single version marker`);
assert.ok(/^[1-8]\.\d+\.[0-7]$/.test(VERSION), `the build's version ${VERSION} must leave room for an older and a newer one`);
// Versions of the same length as the build's, older and newer than it.
const bump = (v, d) => v.replace(/\d+$/, (n) => String(Number(n) + d));
const OLDER = VERSION.replace(/^\d/, (d) => String(Number(d) - 1));
const NEWER = bump(VERSION, 1);

// Each flow's limit: an install flow starts up to three copies with their
// windows; an update flow waits for the first check, 15 s after the start.
const INSTALL_LIMIT = 90000;
const UPDATE_LIMIT = 120000;

const same = (a, b) => Buffer.compare(fs.readFileSync(a), fs.readFileSync(b)) === 0;
const neighbours = (file) => ['.new', '.old'].filter((s) => fs.existsSync(file + s));

// The program as a user downloaded it.
function downloaded(dirs) {
  const file = path.join(dirs.downloads, 'kivra-service');
  fs.copyFileSync(PROGRAM, file);
  fs.chmodSync(file, 0o755);
  return file;
}

// Checks the installed copy that came up: the installed file, run with the
// one argument --settled from its own folder.
function assertInstalledCopy(copy, dirs) {
  assert.ok(copy, 'the installed copy ended before it could be looked at');
  assert.equal(copy.exe, dirs.installed);
  assert.deepEqual(copy.args, [dirs.installed, '--settled']);
  assert.equal(copy.cwd, dirs.installDir);
}

function assertEntry(file, dirs) {
  const e = desktopEntry(file);
  assert.deepEqual(execArguments(e.Exec), [dirs.installed], `Exec=${e.Exec}`);
  assert.equal(e.Path, dirs.installDir);
  assert.equal(e.Icon, dirs.installed);
  assert.equal(e.Comment, 'KIVRA SERVICE');
  assert.equal(e.Name, 'KIVRA SERVICE');
  assert.equal(e.Type, 'Application');
  assert.equal(fs.statSync(file).mode & 0o111, 0o111, `${file} is not executable`);
}

const users = [];
function user() {
  const dirs = scratchUser();
  users.push(dirs);
  return dirs;
}
after(() => {
  endAll();
  for (const d of users) fs.rmSync(d.base, { recursive: true, force: true });
});

describe('self-install of the built program', { concurrency: true }, () => {
  test('from the downloads folder: installs itself, writes its desktop entries, starts the installed copy and ends with 0', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    const file = downloaded(dirs);
    // A menu entry the user already has stays; the desktop one is written anew.
    fs.mkdirSync(path.dirname(dirs.menuEntry), { recursive: true });
    fs.writeFileSync(dirs.menuEntry, '[Desktop Entry]\nName=mine\n');
    fs.writeFileSync(dirs.desktopEntry, '[Desktop Entry]\nName=old\n');
    const first = launch(file, [], userEnvironment(dirs), dirs.downloads);
    assert.deepEqual(await endOf(first), { code: 0, signal: null }, first.log());
    assert.ok(same(dirs.installed, file), 'the installed file is not the downloaded program');
    assert.equal(fs.statSync(dirs.installed).mode & 0o777, 0o755);
    assert.deepEqual(neighbours(dirs.installed), []);
    assert.equal(fs.readFileSync(dirs.menuEntry, 'utf8'), '[Desktop Entry]\nName=mine\n');
    assertEntry(dirs.desktopEntry, dirs);
    const copy = await openCopy(dirs, [first.pid]);
    assertInstalledCopy(copy, dirs);
    await close(copy.pid);
    assert.equal(fs.existsSync(dirs.pidFile), false, 'the installed copy left app.pid');

    // Without entries: both are made.
    fs.rmSync(dirs.menuEntry);
    fs.rmSync(dirs.desktopEntry);
    fs.rmSync(dirs.installed);
    const again = launch(file, [], userEnvironment(dirs), dirs.downloads);
    assert.deepEqual(await endOf(again), { code: 0, signal: null }, again.log());
    assertEntry(dirs.menuEntry, dirs);
    assertEntry(dirs.desktopEntry, dirs);
    const copy2 = await openCopy(dirs, [again.pid]);
    assertInstalledCopy(copy2, dirs);
    await close(copy2.pid);

    // Started from its place: it runs there; only the missing menu entry
    // comes back, a deleted desktop entry does not.
    fs.rmSync(dirs.menuEntry);
    fs.rmSync(dirs.desktopEntry);
    const home = launch(dirs.installed, [], userEnvironment(dirs), dirs.home);
    const self = await openCopy(dirs);
    assert.equal(self.pid, home.pid);
    assertEntry(dirs.menuEntry, dirs);
    assert.equal(fs.existsSync(dirs.desktopEntry), false);
    process.kill(home.pid, 'SIGTERM');
    assert.deepEqual(await endOf(home), { code: 0, signal: null }, home.log());
  });

  test('an older installed copy is replaced by the downloaded one', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    withMarker(PROGRAM, dirs.installed, OLDER);
    const file = downloaded(dirs);
    const first = launch(file, [], userEnvironment(dirs), dirs.downloads);
    assert.deepEqual(await endOf(first), { code: 0, signal: null }, first.log());
    assert.equal(markerOf(dirs.installed), VERSION);
    assert.ok(same(dirs.installed, file));
    assert.deepEqual(neighbours(dirs.installed), []);
    assertEntry(dirs.menuEntry, dirs);
    assertEntry(dirs.desktopEntry, dirs);
    const copy = await openCopy(dirs, [first.pid]);
    assertInstalledCopy(copy, dirs);
    await close(copy.pid);
  });

  test('a newer installed copy is only started; an equal one too', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    const file = downloaded(dirs);
    for (const version of [NEWER, VERSION]) {
      withMarker(PROGRAM, dirs.installed, version);
      const before = fs.readFileSync(dirs.installed);
      const mtime = fs.statSync(dirs.installed).mtimeMs;
      const first = launch(file, [], userEnvironment(dirs), dirs.downloads);
      assert.deepEqual(await endOf(first), { code: 0, signal: null }, `${version}\n${first.log()}`);
      assert.equal(Buffer.compare(fs.readFileSync(dirs.installed), before), 0, `${version}: the installed copy was changed`);
      assert.equal(fs.statSync(dirs.installed).mtimeMs, mtime);
      // Nothing was installed, so no entry was written.
      assert.equal(fs.existsSync(dirs.desktopEntry), false, version);
      const copy = await openCopy(dirs, [first.pid]);
      assertInstalledCopy(copy, dirs);
      await close(copy.pid);
    }
  });

  test('with --settled the downloaded copy runs where it is', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    const file = downloaded(dirs);
    const here = launch(file, ['--settled'], userEnvironment(dirs), dirs.downloads);
    const self = await openCopy(dirs);
    assert.equal(self.pid, here.pid);
    assert.equal(self.exe, file);
    assert.equal(fs.existsSync(dirs.installed), false);
    process.kill(here.pid, 'SIGTERM');
    assert.deepEqual(await endOf(here), { code: 0, signal: null }, here.log());
  });

  test('while the installed copy\'s window is open, a new copy installs nothing and hands over to it', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    withMarker(PROGRAM, dirs.installed, OLDER);
    const before = fs.readFileSync(dirs.installed);
    const running = launch(dirs.installed, [], userEnvironment(dirs), dirs.home);
    const self = await openCopy(dirs);
    assert.equal(self.pid, running.pid);
    const browser = await until(() => browserOf(running.pid), 'the browser of the installed copy');
    // The browser may replace the first window it maps while it starts, and
    // a minimise sent before the window manager has taken the window is
    // lost: once the page is in the window, the request is repeated until a
    // window of the browser is minimised (a minimised window is no longer
    // listed as visible, so the windows seen are remembered).
    const { cdp } = await pageOf(dirs);
    await cdp.close().catch(() => {});
    const seen = new Set();
    const win = await until(async () => {
      for (const w of await windowsOf(browser)) seen.add(w);
      for (const w of seen) {
        const state = await wmState(w);
        if (state === 'Iconic') return w;
        if (state === 'Normal') await x('xdotool', 'windowminimize', w).catch(() => {});
      }
      return null;
    }, 'the window of the installed copy to be minimised', 20000, 250);

    const second = launch(downloaded(dirs), [], userEnvironment(dirs), dirs.downloads);
    assert.deepEqual(await endOf(second), { code: 0, signal: null }, second.log());
    assert.equal(Buffer.compare(fs.readFileSync(dirs.installed), before), 0, 'the running copy was replaced');
    assert.deepEqual(neighbours(dirs.installed), []);
    await until(async () => (await wmState(win)) === 'Normal', 'the first window to come back');
    await until(async () => (await activeWindow()) === win, 'the first window to be in front');
    assert.ok(alive(running.pid));
    assert.equal(fs.readFileSync(dirs.pidFile, 'utf8').trim(), String(running.pid));
    process.kill(running.pid, 'SIGTERM');
    assert.deepEqual(await endOf(running), { code: 0, signal: null }, running.log());
  });
});

// The page in a copy's window, through the test's DevTools port (the
// wrapper in KIVRA_BROWSER adds one; the program opens none).
async function pageOf(dirs) {
  const portFile = path.join(dirs.profile, 'DevToolsActivePort');
  const port = await until(() => {
    try { return Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]) || null; } catch { return null; }
  }, 'DevToolsActivePort', 30000);
  const cdp = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await until(() => cdp.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(ORIGIN)), 'the page', 30000);
  return { cdp, page };
}

// An installed, signed-in copy with its window open, against a store of its
// own that offers the update made by offer(store).
async function installedAndSignedIn(offer) {
  const dirs = user();
  fs.mkdirSync(dirs.installDir, { recursive: true });
  fs.copyFileSync(PROGRAM, dirs.installed);
  fs.chmodSync(dirs.installed, 0o755);
  const store = await devStore();
  await signIn(dirs, store);
  await store.post('/_admin/update', await offer(store));
  const program = launch(dirs.installed, [], userEnvironment(dirs, store.url), dirs.home);
  return { dirs, store, program };
}

const archiveOffer = (archive, extra = {}) => ({ version: NEWER, build: 'linux', archive: archive.toString('base64'), ...extra });
// A program file for the checks that never run it: only its marker counts.
const stub = (version) => Buffer.from(`#!/bin/sh\nexit 3\n${'KIVRA' + 'VER:'}${version}:END\n`);

describe('self-update of the built program', { concurrency: true }, () => {
  test('a newer version from the store is downloaded, staged, offered and installed by the restart', { timeout: UPDATE_LIMIT }, async () => {
    const newProgram = markedBytes(PROGRAM, NEWER);
    const { dirs, store, program } = await installedAndSignedIn(() => archiveOffer(zipOf([['kivra-service', newProgram]]), { entry: 'kivra-service' }));
    const { cdp, page } = await pageOf(dirs);
    try {
      await page.evaluate(() => {
        window.__updates = [];
        window.kivra.on('update', (u) => window.__updates.push(u));
      });
      // The first check comes 15 s after the start.
      const staged = path.join(dirs.appDir, 'update');
      await until(() => fs.existsSync(path.join(staged, 'ready.json')), `ready.json\n${program.log()}`, 60000, 200);
      assert.equal(fs.readFileSync(path.join(staged, 'ready.json'), 'utf8'), NEWER);
      assert.ok(Buffer.compare(fs.readFileSync(path.join(staged, 'kivra-service')), newProgram) === 0);
      assert.equal(fs.statSync(path.join(staged, 'kivra-service')).mode & 0o777, 0o755);
      const told = await page.waitForFunction(() => window.__updates[0] ?? null, null, { timeout: 20000 }).then((h) => h.jsonValue());
      assert.deepEqual(told, { version: NEWER, ready: true });
      assert.deepEqual(await page.evaluate(() => window.kivra.call('UpdateInfo')), { version: NEWER, ready: true });
      assert.equal(markerOf(dirs.installed), VERSION, 'installed before the user asked');
      const requests = await store.requests();
      assert.ok(requests.some((r) => r.path === '/api/download/kivra-service/linux' && r.authorization), JSON.stringify(requests));

      // The user's press on the notice.
      page.evaluate(() => window.kivra.call('RestartToUpdate')).catch(() => {});
      assert.deepEqual(await endOf(program), { code: 0, signal: null }, program.log());
      const next = await openCopy(dirs, [program.pid]);
      assert.deepEqual(next.args, [dirs.installed, '--settled', `--after-update=${program.pid}`]);
      assert.equal(next.exe, dirs.installed);
      assert.equal(next.cwd, dirs.installDir);
      assert.equal(markerOf(dirs.installed), NEWER);
      assert.ok(Buffer.compare(fs.readFileSync(dirs.installed), newProgram) === 0);
      assert.equal(fs.existsSync(staged), false, 'the staging folder stayed');
      assert.deepEqual(neighbours(dirs.installed), []);
      await close(next.pid);
    } finally {
      await cdp.close().catch(() => {});
      end(program);
      store.stop();
    }
  });

  test('an update staged earlier is installed at the next start, before a window opens; a staged file of another version is dropped', { timeout: INSTALL_LIMIT }, async () => {
    const dirs = user();
    fs.mkdirSync(dirs.installDir, { recursive: true });
    fs.copyFileSync(PROGRAM, dirs.installed);
    fs.chmodSync(dirs.installed, 0o755);
    const staging = path.join(dirs.appDir, 'update');
    const stage = (bytes, ready) => {
      fs.mkdirSync(staging, { recursive: true });
      fs.writeFileSync(path.join(staging, 'kivra-service'), bytes, { mode: 0o755 });
      fs.writeFileSync(path.join(staging, 'ready.json'), ready);
    };

    // A staged file whose marker is not the version ready.json names.
    stage(markedBytes(PROGRAM, bump(NEWER, 1)), NEWER);
    const kept = launch(dirs.installed, [], userEnvironment(dirs), dirs.home);
    const self = await openCopy(dirs);
    assert.equal(self.pid, kept.pid, kept.log());
    assert.ok(same(dirs.installed, PROGRAM));
    assert.equal(fs.existsSync(staging), false, 'the mismatched staged file stayed');
    process.kill(kept.pid, 'SIGTERM');
    assert.deepEqual(await endOf(kept), { code: 0, signal: null }, kept.log());

    // ready.json with a line end after the version still names it.
    const fresh = markedBytes(PROGRAM, NEWER);
    stage(fresh, `${NEWER}\n`);
    const first = launch(dirs.installed, [], userEnvironment(dirs), dirs.home);
    assert.deepEqual(await endOf(first), { code: 0, signal: null }, first.log());
    const next = await openCopy(dirs, [first.pid]);
    assert.deepEqual(next.args, [dirs.installed, '--settled', `--after-update=${first.pid}`]);
    assert.equal(next.cwd, dirs.installDir);
    assert.ok(Buffer.compare(fs.readFileSync(dirs.installed), fresh) === 0);
    assert.equal(fs.existsSync(staging), false);
    assert.deepEqual(neighbours(dirs.installed), []);
    await close(next.pid);
  });

  const bad = [
    ['a checksum that does not match', () => archiveOffer(zipOf([['kivra-service', stub(NEWER)]]), { entry: 'kivra-service', sha256: 'ab'.repeat(32) }),
      /update: update file does not match the store's checksum/],
    ['a program file of another version', () => archiveOffer(zipOf([['kivra-service', stub(bump(NEWER, 1))]]), { entry: 'kivra-service' }),
      new RegExp(`update: the uploaded file is version "${bump(NEWER, 1).replace(/\./g, '\\.')}", the store says "${NEWER.replace(/\./g, '\\.')}"`)],
    ['a body cut short', () => {
      const archive = zipOf([['kivra-service', stub(NEWER)]]);
      return archiveOffer(archive, { entry: 'kivra-service', truncate: Math.floor(archive.length / 2) });
    }, /update: .*partial/i],
    ['an archive without the program file', () => archiveOffer(zipOf([['bin/kivra-service', stub(NEWER)]])), /update: no kivra-service in the update/],
  ];
  for (const [what, offer, message] of bad) {
    test(`${what}: the message is logged and nothing is staged or installed`, { timeout: UPDATE_LIMIT }, async (t) => {
      const { dirs, store, program } = await installedAndSignedIn(offer);
      try {
        const line = await until(() => /update: .*/.exec(program.log())?.[0], `the update check's log line\n${program.log()}`, 60000, 200);
        t.diagnostic(line);
        assert.match(line, message);
        assert.equal(fs.existsSync(path.join(dirs.appDir, 'update', 'ready.json')), false);
        assert.equal(markerOf(dirs.installed), VERSION);
        assert.ok(same(dirs.installed, PROGRAM));
        process.kill(program.pid, 'SIGTERM');
        assert.deepEqual(await endOf(program), { code: 0, signal: null }, program.log());
        // Started again, nothing is applied and the copy runs.
        const again = launch(dirs.installed, [], userEnvironment(dirs, store.url), dirs.home);
        const self = await openCopy(dirs);
        assert.equal(self.pid, again.pid);
        assert.ok(same(dirs.installed, PROGRAM));
        process.kill(again.pid, 'SIGTERM');
        assert.deepEqual(await endOf(again), { code: 0, signal: null }, again.log());
      } finally {
        end(program);
        store.stop();
      }
    });
  }
});
