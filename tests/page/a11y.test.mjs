// Accessibility (axe-core) on every screen, keyboard reach with a visible
// focus ring, and the layout at the window's default and smallest sizes:
// nothing overlapping or cut off, Thai drawn in Mitr. Screenshots go to
// build/page-shots/ for a look.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, ROOT } from './harness.mjs';
import { online, snapshot, presets, USER, CONFIG } from './fixtures.mjs';

const AXE = fs.readFileSync(path.join(ROOT, 'node_modules/axe-core/axe.min.js'), 'utf8');
const SHOTS = path.join(ROOT, 'build/page-shots');
const SIZES = [{ width: 1180, height: 780 }, { width: 980, height: 640 }];

let browser;
before(async () => {
  browser = await launch();
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(() => browser?.close());

// Screens, each opened with real time (axe runs on timers of its own).
const SCREENS = {
  loading: { answers: { Info: { never: true } }, ready: '.loading-screen' },
  'sign-in': { answers: { Me: { value: null } }, ready: '.auth-card', then: (p) => p.click('[data-mail]') },
  'google-dialog': { answers: { Me: { value: null }, GoogleLogin: { never: true } }, ready: '.auth-card', then: async (p) => { await p.click('[data-google]'); await p.waitForSelector('.modal-back.show'); } },
  'shut-out': { answers: { Me: { value: { ...USER, app_disabled: true } }, Request: { value: CONFIG } }, ready: '.auth-card' },
  prismo: {
    answers: { UpdateInfo: { value: { version: '1.2.0', ready: true } }, PrismoState: { value: snapshot({ presets: presets(40), status: 'ทดลองใช้ 12 วิ • กด Ctrl+Alt+F9 เพื่อยืนยัน', badge: 'TEST', capture_status: 'บันทึกแล้ว: KIVRA_20260105_100000_a1b2c3.png' }) } },
    ready: '.update-btn',
  },
  'no-platform': { answers: { PrismoState: { value: snapshot({ platform: false, mini_available: false }) } }, ready: '.banner:not([hidden])' },
  'update-dialog': { answers: { UpdateInfo: { value: { version: '1.2.0', ready: true } }, RestartToUpdate: { never: true } }, ready: '.update-btn', then: async (p) => { await p.click('.update-btn'); await p.waitForSelector('.modal-back.show'); } },
  'page-error': { answers: { PrismoState: { error: 'ต่อโปรแกรมไม่ได้ ลองใหม่อีกครั้ง' } }, ready: '.page-error' },
};
const TABS = ['look', 'weather', 'picture', 'effects', 'graphics', 'portrait'];

async function open(name, viewport) {
  const s = SCREENS[name];
  const kit = await openPage(browser, online(s.answers), { clock: false, viewport });
  await kit.page.waitForSelector(s.ready);
  if (s.then) await s.then(kit.page);
  await kit.page.evaluate(() => document.fonts.ready);
  return kit;
}

async function axe(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
}

describe('axe-core: no serious or critical violations', () => {
  for (const name of Object.keys(SCREENS)) {
    test(name, async () => {
      const kit = await open(name);
      try {
        if (name === 'prismo') {
          for (const tab of TABS) {
            await kit.page.click(`[data-tab="${tab}"]`);
            assert.deepEqual(await axe(kit.page), [], tab);
          }
        } else {
          assert.deepEqual(await axe(kit.page), []);
        }
      } finally {
        await kit.close();
      }
    });
  }
});

// Tabs through the screen; every enabled control on it must get the focus,
// each time with a visible ring.
async function tabThrough(page, limit = 120) {
  return page.evaluate(() => { document.activeElement?.blur(); window.__seen = new Set(); })
    .then(async () => {
      const rings = [];
      for (let i = 0; i < limit; i++) {
        await page.keyboard.press('Tab');
        const r = await page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          if (!el.dataset.seenId) el.dataset.seenId = String(window.__seen.size);
          const again = window.__seen.has(el);
          window.__seen.add(el);
          const cs = getComputedStyle(el);
          const ring = (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow.includes('rgba(20, 151, 212');
          return { again, ring, what: `${el.tagName.toLowerCase()}${el.dataset.path ? `[${el.dataset.path}]` : ''} ${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}` };
        });
        if (!r) continue;
        if (r.again) break;
        rings.push(r);
      }
      const missed = await page.evaluate(() => {
        const all = [...document.querySelectorAll('button, input, select, [tabindex]')]
          .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[hidden]'));
        return all.filter((el) => !window.__seen.has(el)).map((el) => el.outerHTML.slice(0, 80));
      });
      return { rings, missed };
    });
}

test('with reduced motion every animation and transition is instant', async () => {
  for (const [motion, instant] of [['reduce', true], ['no-preference', false]]) {
    const kit = await openPage(browser, online({ Me: { value: null } }), { clock: false, reducedMotion: motion });
    try {
      await kit.page.waitForSelector('.auth-card');
      const durations = await kit.page.evaluate(() => ['.auth-card', '.bob', '.btn'].map((sel) => {
        const cs = getComputedStyle(document.querySelector(sel));
        return Math.max(parseFloat(cs.animationDuration) || 0, parseFloat(cs.transitionDuration) || 0);
      }));
      assert.equal(durations.every((d) => d === 0), instant, `${motion}: ${durations}`);
    } finally {
      await kit.close();
    }
  }
});

describe('keyboard', () => {
  test('sign-in screen: every control reachable with a visible ring', async () => {
    const kit = await open('sign-in');
    try {
      const { rings, missed } = await tabThrough(kit.page);
      assert.deepEqual(missed, []);
      assert.deepEqual(rings.filter((r) => !r.ring).map((r) => r.what), []);
      assert.ok(rings.length >= 6, `${rings.length} stops`);
    } finally {
      await kit.close();
    }
  });

  test('Prismo page: every control of every tab reachable with a visible ring, tabs by arrows, buttons by keys', async () => {
    const kit = await open('prismo');
    const { page } = kit;
    try {
      for (const tab of TABS) {
        await page.click(`[data-tab="${tab}"]`);
        const { rings, missed } = await tabThrough(page);
        assert.deepEqual(missed, [], tab);
        assert.deepEqual(rings.filter((r) => !r.ring).map((r) => r.what), [], tab);
      }
      await page.focus('[data-tab="portrait"]');
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.getAttribute('[data-tab="look"]', 'aria-selected'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'look');
      await kit.clear();
      await page.focus('[data-toggle]');
      await page.keyboard.press('Enter');
      await page.focus('[data-strength]');
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'PrismoStrength'));
      const calls = await kit.calls();
      assert.deepEqual(calls.map((c) => c.name), ['PrismoToggle', 'PrismoStrength']);
      assert.deepEqual(calls[1].args, [76]);
    } finally {
      await kit.close();
    }
  });

  test('dialogs keep the keyboard inside', async () => {
    const kit = await open('google-dialog');
    try {
      for (let i = 0; i < 4; i++) {
        await kit.page.keyboard.press('Tab');
        assert.equal(await kit.page.evaluate(() => !!document.activeElement.closest('.modal')), true);
      }
    } finally {
      await kit.close();
    }
  });
});

// Layout problems: the document or a scroll area wider than its box, a
// button or tab whose text does not fit, main and side panels overlapping.
function layoutProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > innerWidth) out.push(`document ${doc.scrollWidth} > ${innerWidth}`);
    for (const el of document.querySelectorAll('.page-area, .auth-screen, .presets, .modal')) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className} scrolls sideways`);
    }
    for (const el of document.querySelectorAll('.btn, .tab, .nav-btn, .chip, kbd, .srow label, .check span')) {
      if (!el.getClientRects().length) continue;
      if (el.scrollWidth > el.clientWidth + 1) out.push(`cut: ${el.textContent.trim().slice(0, 30)}`);
      const r = el.getBoundingClientRect();
      if (r.right > innerWidth + 0.5 || r.left < -0.5) out.push(`outside: ${el.textContent.trim().slice(0, 30)}`);
    }
    const boxes = [...document.querySelectorAll('.p-main, .p-side > .panel, .p-head > *')]
      .filter((el) => el.getClientRects().length).map((el) => [el, el.getBoundingClientRect()]);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, ra] = boxes[i];
        const [b, rb] = boxes[j];
        if (a.contains(b) || b.contains(a)) continue;
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 1 && h > 1) out.push(`overlap: ${a.className} / ${b.className}`);
      }
    }
    return out;
  });
}

// The font the browser really drew a node's text with.
async function renderedFonts(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  await cdp.send('CSS.enable');
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

// Platform names of the faces: "Mitr", "Mitr SemiBold", "Mitr Bold".
function assertMitr(fonts, what) {
  assert.ok(fonts.length > 0 && fonts.every((f) => /^Mitr( |$)/.test(f)), `${what}: ${fonts.join(', ')}`);
}

describe('layout at both window sizes', () => {
  for (const size of SIZES) {
    const tag = `${size.width}x${size.height}`;
    test(`${tag}: every screen and tab fits`, async () => {
      for (const name of ['sign-in', 'shut-out', 'prismo', 'no-platform', 'update-dialog']) {
        const kit = await open(name, size);
        try {
          const tabs = name === 'prismo' ? TABS : [null];
          for (const tab of tabs) {
            if (tab) await kit.page.click(`[data-tab="${tab}"]`);
            assert.deepEqual(await layoutProblems(kit.page), [], `${name} ${tab ?? ''}`);
            await kit.page.screenshot({ path: path.join(SHOTS, `${tag}-${name}${tab ? `-${tab}` : ''}.png`), animations: 'disabled' });
          }
        } finally {
          await kit.close();
        }
      }
    });
  }

  test('Thai and Latin text is drawn in Mitr, in the three weights', async () => {
    const kit = await open('shut-out');
    try {
      for (const sel of ['.auth-card h1', '.auth-note', '.auth-mail']) {
        assertMitr(await renderedFonts(kit.page, sel), sel);
      }
      const loaded = await kit.page.evaluate(async () => {
        await Promise.all(['400', '600', '700'].map((w) => document.fonts.load(`${w} 14px Mitr`, 'กa')));
        return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Mitr' && f.status === 'loaded')
          .map((f) => `${f.weight}${f.unicodeRange.includes('E01') ? ' thai' : ' latin'}`).sort();
      });
      assert.deepEqual(loaded, ['400 latin', '400 thai', '600 latin', '600 thai', '700 latin', '700 thai']);
    } finally {
      await kit.close();
    }
    const shell = await open('prismo');
    try {
      for (const sel of ['.tab:nth-child(2)', '.hotkeys li span', '.preset .p-desc', '[data-status="status"]']) {
        assertMitr(await renderedFonts(shell.page, sel), sel);
      }
    } finally {
      await shell.close();
    }
  });
});
