// The real desktop program in an X session with a window manager, a D-Bus
// session with an unlocked keyring and the development store (tests/desktop/run
// sets these up): the page from the embedded files, signing up, page calls
// and snapshots reaching the engine and back, a file dialog, the panel
// hotkey, minimise and a second start, the window's size limits, closing the
// window, losing the browser, being asked to end by a signal, and no port
// open without the test's wrapper. Figures (start, a call's round trip,
// memory) are printed and saved, not checked; screenshots go to
// build/desktop-shots/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  SHOTS, activeWindow, alive, attach, browserOf, commandLine, ending, geometry, listeningPorts, mapState, pss, rss, scratchHome, sleep,
  start, stop, treeOf, until, windowsOf, wmState, x,
} from './program.mjs';

const ACCOUNT = { name: 'ผู้ทดสอบ', email: 'tester@example.com', password: 'kivra-pass-1' };
const figures = {};

function report() {
  const text = JSON.stringify(figures, null, 2);
  console.log(`desktop figures:\n${text}`);
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, 'figures.json'), `${text}\n`);
}

// Subscribes to the engine's snapshots in the page and keeps the newest.
async function watchSnapshots(page) {
  await page.evaluate(() => {
    window.__snaps = [];
    window.kivra.on('prismo', (s) => window.__snaps.push(s));
  });
}

const mark = (page) => page.evaluate(() => window.__snaps.length);

// The first snapshot since the mark from whose field equals value (or, with
// differs, does not).
async function nextSnapshot(page, from, field, value, what, differs = false) {
  const handle = await page.waitForFunction(([f, v, n, not]) => {
    const want = JSON.stringify(v);
    return window.__snaps.slice(n).find((s) => (JSON.stringify(s[f]) === want) !== not) ?? null;
  }, [field, value, from, differs], { timeout: 10000 }).catch((e) => { throw new Error(`no snapshot with ${what}: ${e.message}`); });
  return handle.jsonValue();
}

async function shot(id, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  await x('import', '-window', id, file);
  return file;
}

// Layout faults the eye would see: the page scrolling sideways, a control
// reaching past the window's edge, or two of the main controls on top of
// each other.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const W = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > W + 1) out.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${W}`);
    const controls = [...document.querySelectorAll('button, input, select, [data-badge], [data-status]')]
      .filter((el) => el.offsetParent !== null && !el.closest('[hidden]'));
    for (const el of controls) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.right > W + 1) out.push(`${el.outerHTML.slice(0, 80)} ends at ${Math.round(r.right)} of ${W}`);
    }
    const tops = ['[data-toggle]', '[data-badge]', '[data-strength]', '[data-import]', '.p-grid'];
    const boxes = tops.map((s) => [s, document.querySelector(s)?.getBoundingClientRect()]).filter(([, r]) => r && r.width);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, ra] = boxes[i];
        const [b, rb] = boxes[j];
        if (a === '.p-grid' || b === '.p-grid') continue;
        const overlap = ra.left < rb.right - 1 && rb.left < ra.right - 1 && ra.top < rb.bottom - 1 && rb.top < ra.bottom - 1;
        if (overlap) out.push(`${a} overlaps ${b}`);
      }
    }
    return out;
  });
}

describe('the desktop program', () => {
  const dirs = scratchHome();
  let program;
  let page;
  let cdp;
  let browserPid;
  let win;
  const pidFile = path.join(dirs.appDir, 'app.pid');
  const others = [];  // the later starts

  before(async () => {
    program = start(dirs);
    ({ browser: cdp, page } = await attach(dirs));
    await page.waitForSelector('[data-mail], .p-grid', { timeout: 20000 });
    figures.startToPageMs = Math.round(performance.now() - program.t0);
    browserPid = await until(() => browserOf(program.pid), 'the browser process');
    win = await until(async () => (await windowsOf(browserPid))[0], 'the browser window');
  });

  after(() => {
    const t = /window timing: our start ([\d.]+) ms, browser ready ([\d.]+) ms/.exec(program?.log() ?? '');
    const p = /first paint ([\d.]+) ms after the start/.exec(program?.log() ?? '');
    if (t) Object.assign(figures, { ourStartMs: Number(t[1]), browserReadyMs: Number(t[2]) });
    if (p) figures.firstPaintMs = Number(p[1]);
    const share = /window timing: (\d+) page calls, the shell's own share ([\d.]+) us each/.exec(program?.log() ?? '');
    if (share) figures.shellShareUsPerCall = { calls: Number(share[1]), us: Number(share[2]) };
    // The App's (and for engine calls the engine's) time inside the round trip.
    for (const m of (program?.log() ?? '').matchAll(/window timing: the handler of (\w+) took ([\d.]+) us each/g)) {
      if (['PrismoState', 'PrismoOptions'].includes(m[1])) (figures.handlerUs ??= {})[m[1]] = Number(m[2]);
    }
    report();
    // A failed check may have left a program running.
    for (const p of others) stop(p);
    stop(program);
    cdp?.close().catch(() => {});
    fs.rmSync(dirs.base, { recursive: true, force: true });
  });

  test('the page comes from the files inside the program, with the Mitr typeface', async () => {
    assert.equal(new URL(page.url()).origin, 'https://kivra.invalid');
    assert.equal(await page.title(), 'KIVRA SERVICE');
    assert.equal(await x('xdotool', 'getwindowname', win), 'KIVRA SERVICE');
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        mitr: document.fonts.check('16px Mitr', 'ก'),
        faces: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
        // The face that carries the Thai letters is loaded, not only the Latin one.
        thai: [...document.fonts].some((f) => f.status === 'loaded' && f.family.replace(/"/g, '') === 'Mitr'
          && /U\+0?E[0-7]/i.test(f.unicodeRange)),
        bodyFont: getComputedStyle(document.body).fontFamily,
        foreign: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('https://kivra.invalid/') && !n.startsWith('data:')),
      };
    });
    assert.ok(loaded.faces.includes('Mitr'), `loaded faces: ${loaded.faces}`);
    assert.ok(loaded.mitr);
    assert.ok(loaded.thai, 'no Thai face of Mitr loaded');
    assert.match(loaded.bodyFont, /^"?Mitr"?/);
    assert.deepEqual(loaded.foreign, []);
    assert.ok(fs.existsSync(pidFile));
    assert.equal(fs.readFileSync(pidFile, 'utf8').trim(), String(program.pid));
    // The port the test's wrapper added is the one the port check below
    // would find; the program itself listens on none.
    const port = Number(fs.readFileSync(path.join(dirs.profile, 'DevToolsActivePort'), 'utf8').split('\n')[0]);
    assert.ok(listeningPorts(treeOf(browserPid)).some((l) => l.port === port));
    assert.deepEqual(listeningPorts([program.pid]), []);
  });

  test('signing up with e-mail against the store; the token is kept sealed', async () => {
    await page.click('[data-mail]');
    await page.click('#mail-form [data-mode=register]');
    assert.deepEqual(await layoutProblems(page), []);
    await shot(win, 'signup-1180x780.png');
    await page.fill('#mail-form input[name=name]', ACCOUNT.name);
    await page.fill('#mail-form input[name=email]', ACCOUNT.email);
    await page.fill('#mail-form input[name=password]', ACCOUNT.password);
    await page.click('#mail-form [data-submit]');
    await page.waitForSelector('.p-grid', { timeout: 20000 }).catch(async (e) => {
      throw new Error(`${e.message}\ntoasts: ${await page.$$eval('#toasts .toast', (t) => t.map((n) => n.textContent))}\n${program.log()}`);
    });
    const state = JSON.parse(await until(() => {
      try {
        const t = fs.readFileSync(path.join(dirs.appDir, 'kivra.json'), 'utf8');
        return JSON.parse(t).token ? t : null;
      } catch {
        return null;
      }
    }, 'the token in kivra.json'));
    // The file holds the token sealed (checked against the store below)
    // and nothing else of the account.
    assert.equal(typeof state.token, 'string');
    assert.doesNotMatch(fs.readFileSync(path.join(dirs.appDir, 'kivra.json'), 'utf8'), /tester@example\.com|kivra-pass-1/);
    const me = await page.evaluate(() => window.kivra.call('Me'));
    assert.equal(me?.email ?? me?.user?.email, ACCOUNT.email);
    assert.equal((fs.statSync(path.join(dirs.appDir, 'kivra.json')).mode & 0o777), 0o600);
    // What the file holds is no bearer token the store takes; a token of
    // the same account, asked for here, is.
    const store = process.env.KIVRA_DEV_STORE;
    assert.ok(store, 'no development store');
    const me2 = (token) => fetch(`${store}/api/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.status);
    const login = await fetch(`${store}/api/login`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: ACCOUNT.email, password: ACCOUNT.password }),
    }).then((r) => r.json());
    assert.equal(await me2(login.token), 200);
    assert.equal(await me2(state.token), 401);
  });

  test('a page call reaches the engine and its answer comes back', async () => {
    const snap = await page.evaluate(() => window.kivra.call('PrismoState'));
    assert.equal(typeof snap, 'object');
    // The engine's library holds the files of the player's preset folder.
    const names = snap.presets.map((p) => p.name);
    for (const n of ['แสงเย็น', 'กลางคืน', 'สดใส']) assert.ok(names.includes(n), `${n} not in ${names}`);
    assert.ok(typeof snap.badge === 'string' && snap.badge.length > 0);
    // A wrong call is refused with a text and the program goes on.
    await assert.rejects(page.evaluate(() => window.kivra.call('PrismoStrength', 'loud')), /./);
    await assert.rejects(page.evaluate(() => window.kivra.call('NoSuchOperation')), /./);
    // The round trip page → program → engine → page, timed in the page:
    // the whole snapshot, and a small answer.
    figures.callRoundTripMs = {};
    for (const name of ['PrismoState', 'PrismoOptions']) {
      const times = await page.evaluate(async (n) => {
        const out = [];
        for (let i = 0; i < 200; i++) {
          const t = performance.now();
          await window.kivra.call(n);
          out.push(performance.now() - t);
        }
        return out.sort((a, b) => a - b);
      }, name);
      figures.callRoundTripMs[name] = { median: +times[100].toFixed(3), p90: +times[180].toFixed(3), max: +times[199].toFixed(3) };
    }
  });

  test('the toggle, the strength slider and a preset choice reach the engine; the snapshots repaint the page', async () => {
    await watchSnapshots(page);
    const before0 = await page.evaluate(() => window.kivra.call('PrismoState'));
    const badgeBefore = await page.textContent('[data-badge]');

    let from = await mark(page);
    await page.click('[data-toggle]');
    const toggled = await nextSnapshot(page, from, 'active', before0.active, 'the toggle', true);
    assert.notEqual(toggled.active, before0.active);
    await until(async () => (await page.textContent('[data-badge]')) !== badgeBefore, 'the badge to change');

    const target = before0.strength === 37 ? 63 : 37;
    from = await mark(page);
    await page.$eval('[data-strength]', (el, v) => {
      el.focus();
      el.value = String(v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, target);
    const strong = await nextSnapshot(page, from, 'strength', target, `strength ${target}`);
    assert.equal(strong.strength, target);
    await page.click('[data-badge]');  // takes the focus off the slider
    assert.equal(await page.textContent('[data-strength-out]').then((t) => t.includes(String(target))), true);

    const other = before0.presets.find((p) => p.key !== before0.selected);
    assert.ok(other, 'a second preset to choose');
    const index = before0.presets.indexOf(other);
    from = await mark(page);
    await page.click(`.preset:nth-child(${index + 1})`);
    const chosen = await nextSnapshot(page, from, 'selected', other.key, `preset ${other.key}`);
    assert.equal(chosen.selected, other.key);
    assert.equal(await page.getAttribute(`.preset:nth-child(${index + 1})`, 'aria-selected'), 'true');

    // Back off, so the screen is left as it was.
    from = await mark(page);
    await page.click('[data-toggle]');
    await nextSnapshot(page, from, 'active', before0.active, 'the toggle back');
  });

  test('the import dialog opens as an X window; cancelling it imports nothing', async () => {
    const before0 = await page.evaluate(() => window.kivra.call('PrismoState'));
    await page.evaluate(() => { window.__imported = window.kivra.call('PrismoImportPreset').then((v) => ({ v }), (e) => ({ e: String(e) })); });
    const dialog = await until(async () => (await windowsOf(program.pid))[0], 'the file chooser window', 20000);
    assert.equal(await x('xdotool', 'getwindowname', dialog), 'นำเข้า Prismo');
    await shot(dialog, 'import-dialog.png');
    await x('xdotool', 'windowactivate', '--sync', dialog);
    await x('xdotool', 'key', '--clearmodifiers', 'Escape');
    const answer = await page.evaluate(() => window.__imported);
    assert.ok(!('e' in answer), `the cancelled import failed: ${answer.e}`);
    assert.ok(!answer.v, `a cancelled import answered ${JSON.stringify(answer.v)}`);
    await until(async () => (await windowsOf(program.pid)).length === 0, 'the file chooser to close');
    const after0 = await page.evaluate(() => window.kivra.call('PrismoState'));
    assert.deepEqual(after0.presets.map((p) => p.key), before0.presets.map((p) => p.key));
  });

  test('screenshots at 1180×780 and at the minimum 980×640: nothing runs past the window', async () => {
    const size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
    figures.firstInnerSize = size;
    assert.deepEqual(await layoutProblems(page), []);
    await shot(win, 'prismo-1180x780.png');
    await x('xdotool', 'windowsize', '--sync', win, 980, 640);
    await until(async () => (await page.evaluate(() => window.innerWidth)) <= 990, 'the smaller window');
    await sleep(300);
    assert.deepEqual(await layoutProblems(page), []);
    await shot(win, 'prismo-980x640.png');
    // Smaller than the minimum: the window keeps 980×640.
    await x('xdotool', 'windowsize', win, 700, 450);
    await sleep(800);
    const g = await geometry(win);
    assert.ok(g.width >= 980 && g.height >= 640, `window ${g.width}×${g.height}`);
    await x('xdotool', 'windowsize', '--sync', win, 1180, 780);
  });

  test('memory of the program and of the browser', () => {
    const browserTree = treeOf(browserPid);
    figures.rssKiB = {
      program: rss(program.pid),
      browser: browserTree.reduce((n, p) => n + rss(p), 0),
      browserProcesses: browserTree.length,
    };
    figures.pssKiB = { program: pss(program.pid), browser: browserTree.reduce((n, p) => n + pss(p), 0) };
    assert.ok(figures.rssKiB.program > 0 && figures.rssKiB.browser > 0);
  });

  test('the panel hotkey hides the window completely and brings it back', async () => {
    const snap = await page.evaluate(() => window.kivra.call('PrismoState'));
    assert.equal(snap.panel_key, true, `the panel hotkey is not registered: ${snap.key_status}`);
    // "Ctrl+Alt+Shift+F8" in xdotool's names: modifiers in lower case, the key's own name kept.
    const parts = snap.hotkeys.panel.split('+');
    const panelKey = [...parts.slice(0, -1).map((m) => m.toLowerCase()), parts.at(-1)].join('+');
    await x('xdotool', 'key', '--clearmodifiers', panelKey);
    await until(async () => (await mapState(win)) === 'IsUnMapped', 'the window to hide');
    await x('xdotool', 'key', '--clearmodifiers', panelKey);
    await until(async () => (await mapState(win)) === 'IsViewable', 'the window to show again');
    await until(async () => (await wmState(win)) === 'Normal', 'the window to be a normal window again');
  });

  test('the mini bar button minimises the window; a second start brings it back and ends with 0', async () => {
    assert.equal(await wmState(win), 'Normal');
    await page.click('[data-mini]');
    await until(async () => (await wmState(win)) === 'Iconic', 'the window to be minimised');
    const second = start(dirs);
    others.push(second);
    const how = await ending(second);
    assert.deepEqual(how, { code: 0, signal: null }, second.log());
    await until(async () => (await wmState(win)) === 'Normal', 'the window to come back');
    await until(async () => (await activeWindow()) === win, 'the window to be in front');
    assert.ok(alive(program.pid));
  });

  // The copy that handed over never wrote app.pid, so it leaves it alone.
  test('a second start leaves the first one\'s app.pid in place', () => {
    assert.equal(fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim(), String(program.pid));
  });

  test('closing the window ends the program and removes app.pid', async () => {
    const tree = treeOf(browserPid);
    await x('xdotool', 'windowactivate', '--sync', win);
    await x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    const how = await ending(program);
    assert.deepEqual(how, { code: 0, signal: null }, program.log());
    assert.equal(fs.existsSync(pidFile), false);
    await until(() => tree.every((p) => !alive(p)), 'the browser\'s processes to end', 10000);
    await cdp.close().catch(() => {});
  });

  test('the sign-in is kept: the next start opens signed in; killing its browser ends it with a log line', async () => {
    const again = start(dirs);
    others.push(again);
    const { browser: b2, page: p2 } = await attach(dirs);
    await p2.waitForSelector('.p-grid', { timeout: 20000 });
    const me = await p2.evaluate(() => window.kivra.call('Me'));
    assert.equal(me?.email ?? me?.user?.email, ACCOUNT.email);
    const bpid = await until(() => browserOf(again.pid), 'the browser process');
    const used = /first paint ([\d.]+) ms after the start/.exec(again.log());
    if (used) figures.firstPaintUsedProfileMs = Number(used[1]);
    process.kill(bpid, 'SIGKILL');
    const how = await ending(again);
    assert.equal(how.signal, null, again.log());
    assert.match(again.log(), /window: the browser ended unexpectedly/);
    assert.equal(fs.existsSync(pidFile), false);
    figures.afterBrowserKilled = { exitCode: how.code };
    await b2.close().catch(() => {});
  });

  test('the system asking the program to end (SIGTERM, SIGHUP, SIGINT) closes the window and shuts down', async () => {
    for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
      const term = start(dirs);
      others.push(term);
      const bpid = await until(() => browserOf(term.pid), 'the browser process');
      const tree = treeOf(bpid);
      await until(() => term.log().includes('first paint'), 'the first paint');
      assert.ok(fs.existsSync(pidFile));
      process.kill(term.pid, signal);
      assert.deepEqual(await ending(term), { code: 0, signal: null }, `${signal}\n${term.log()}`);
      assert.match(term.log(), /the system asked the program to end/);
      assert.equal(fs.existsSync(pidFile), false, signal);
      await until(() => tree.every((p) => !alive(p)), 'the browser\'s processes to end', 10000);
    }
  });

  test('started as a user starts it, the program\'s browser listens on no port', async () => {
    const own = start(dirs, [], { ownBrowser: true });
    others.push(own);
    const bpid = await until(() => browserOf(own.pid), 'the browser process');
    const w = await until(async () => (await windowsOf(bpid))[0], 'the browser window');
    await until(() => (own.log().includes('first paint')), 'the first paint');
    assert.ok(!commandLine(bpid).join(' ').includes('--remote-debugging-port'));
    assert.equal(fs.existsSync(path.join(dirs.profile, 'DevToolsActivePort')), false);
    assert.deepEqual(listeningPorts(treeOf(bpid)), []);
    assert.deepEqual(listeningPorts([own.pid]), []);
    await x('xdotool', 'windowactivate', '--sync', w);
    await x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    assert.deepEqual(await ending(own), { code: 0, signal: null }, own.log());
  });
});
