// The page's frame: start sequence, sign-in, shut-out screen, sidebar, the
// update notice, escaping of store text and the content-security policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, ROOT, CSP } from './harness.mjs';
import { online, USER, CONFIG, snapshot, presets } from './fixtures.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

// Which screen the app container shows.
async function screen(page) {
  await page.waitForSelector('.shell, .auth-card, .page-error', { timeout: 5000 });
  return page.evaluate(() => {
    if (document.querySelector('.shell')) return 'shell';
    const h = document.querySelector('.auth-card h1')?.textContent;
    return h === 'บัญชีนี้ถูกปิดใช้งาน' ? 'shut-out' : 'sign-in';
  });
}

async function settle(kit) {
  // Lets answered calls run their continuations.
  await kit.run(0);
  await kit.page.evaluate(() => Promise.resolve());
}

describe('start sequence', () => {
  const cases = [
    { name: 'signed in', answers: {}, screen: 'shell', account: 'Nok', update: true },
    { name: 'signed out', answers: { Me: { value: null } }, screen: 'sign-in', update: true },
    { name: 'account check fails', answers: { Me: { error: 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่' } }, screen: 'sign-in', update: true },
    { name: 'offline: no store', answers: { Request: { error: 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่' } }, screen: 'shell', account: 'ออฟไลน์', update: false },
    { name: 'offline: Info fails', answers: { Info: { error: 'boom' } }, screen: 'shell', account: 'ออฟไลน์', update: false },
    { name: 'offline: Info never answers', answers: { Info: { never: true } }, wait: 8000, screen: 'shell', account: 'ออฟไลน์', update: false },
    { name: 'shut out', answers: { Me: { value: { ...USER, app_disabled: true } } }, screen: 'shut-out', update: true },
    { name: 'store config of the wrong shape', answers: { Request: { value: 'nonsense' } }, screen: 'shell', account: 'Nok', update: true },
    { name: 'account of the wrong shape', answers: { Me: { value: ['Nok'] } }, screen: 'sign-in', update: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const kit = await openPage(browser, online(c.answers));
      try {
        if (c.wait) await kit.run(c.wait);
        assert.equal(await screen(kit.page), c.screen);
        if (c.account) assert.equal(await kit.page.textContent('.who-name'), c.account);
        await settle(kit);
        const names = await kit.names();
        assert.equal(names.includes('UpdateInfo'), c.update, `UpdateInfo called: ${names}`);
        if (c.screen !== 'shell' || c.account !== 'ออฟไลน์') {
          const [config] = await kit.calls('Request');
          assert.deepEqual(config.args, ['GET', '/api/config?app=kivra', null]);
        } else {
          assert.ok(!names.includes('Me'), 'offline start asks for no account');
        }
        assert.deepEqual(kit.problems.errors, []);
      } finally {
        await kit.close();
      }
    });
  }

  test('the shell shows the account, the version and the Prismo page', async () => {
    const kit = await openPage(browser, online());
    try {
      await kit.page.waitForSelector('.p-grid');
      assert.equal(await kit.page.textContent('.avatar'), 'N');
      assert.equal(await kit.page.textContent('.who-mail'), 'nok@example.com');
      assert.equal(await kit.page.textContent('.version'), 'KIVRA SERVICE 1.0.0');
      assert.equal(await kit.page.getAttribute('.nav-btn[data-page="prismo"]', 'aria-current'), 'page');
      assert.equal(await kit.page.title(), 'KIVRA SERVICE');
      assert.equal(await kit.page.getAttribute('html', 'lang'), 'th');
    } finally {
      await kit.close();
    }
  });

  test('an account without a name shows "?" in the avatar', async () => {
    const kit = await openPage(browser, online({ Me: { value: { name: '', email: 'x@example.com' } } }));
    try {
      await kit.page.waitForSelector('.shell');
      assert.equal(await kit.page.textContent('.avatar'), '?');
    } finally {
      await kit.close();
    }
  });
});

describe('shut-out screen', () => {
  for (const [contact, discord] of [['https://discord.invalid/kivra', true], ['http://discord.invalid/kivra', false], ['line: @kivra', false]]) {
    test(`contact ${contact}`, async () => {
      const kit = await openPage(browser, online({
        Request: { value: { ...CONFIG, contact } },
        Me: { value: { ...USER, app_disabled: true } },
      }));
      try {
        assert.equal(await screen(kit.page), 'shut-out');
        assert.equal(await kit.page.textContent('.auth-mail'), USER.email);
        assert.match(await kit.page.textContent('.auth-card'), /ติดต่อแอดมินเพื่อสอบถาม/);
        assert.equal(await kit.page.locator('[data-contact]').count(), discord ? 1 : 0);
        if (discord) {
          assert.equal(await kit.page.textContent('[data-contact]'), 'แจ้งแอดมินที่ Discord');
          await kit.page.click('[data-contact]');
          assert.deepEqual((await kit.calls('OpenURL')).map((c) => c.args), [[contact]]);
        }
        await kit.page.click('[data-logout]');
        assert.equal(await screen(kit.page), 'sign-in');
        assert.equal((await kit.calls('Logout')).length, 1);
      } finally {
        await kit.close();
      }
    });
  }
});

describe('sign-in', () => {
  test('the screen shows the store name and the open Google note', async () => {
    const kit = await openPage(browser, online({ Me: { value: null } }));
    try {
      assert.equal(await screen(kit.page), 'sign-in');
      assert.equal(await kit.page.textContent('.auth-line'), 'Prismo สำหรับ Roblox · ใช้บัญชีเดียวกับร้าน Morvi Shop');
      assert.equal(await kit.page.innerText('.auth-note'), 'ใช้บัญชี Gmail ของคุณ ไม่ต้องตั้งรหัสผ่าน\nเข้าครั้งแรกจะสมัครให้อัตโนมัติ');
      assert.equal(await kit.page.textContent('.auth-foot'), 'มีปัญหา ติดต่อ https://discord.invalid/kivra');
      assert.equal(await kit.page.textContent('[data-google]'), 'เข้าสู่ระบบด้วย Google');
    } finally {
      await kit.close();
    }
  });

  test('Google closed: the note, a second look at the config, then the refusal', async () => {
    const kit = await openPage(browser, online({ Me: { value: null }, Request: { value: { store_name: '', google: false } } }));
    try {
      assert.equal(await screen(kit.page), 'sign-in');
      assert.equal(await kit.page.textContent('.auth-note'), 'ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่');
      assert.equal(await kit.page.textContent('.auth-line'), 'Prismo สำหรับ Roblox · ใช้บัญชีเดียวกับร้าน Morvi');
      assert.equal(await kit.page.locator('.auth-foot').count(), 0);
      await kit.clear();
      await kit.page.click('[data-google]');
      await settle(kit);
      assert.deepEqual(await kit.names(), ['Request']);
      assert.deepEqual((await kit.toasts()).map((t) => t.text), ['ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google']);
    } finally {
      await kit.close();
    }
  });

  test('Google opened since the start: the second look starts the sign-in', async () => {
    const kit = await openPage(browser, online({
      Me: { seq: [{ value: null }, { value: USER }] },
      Request: { seq: [{ value: { google: false } }, { value: { google: true } }] },
      GoogleLogin: { value: { name: 'Nok', email: USER.email } },
    }));
    try {
      assert.equal(await screen(kit.page), 'sign-in');
      await kit.page.click('[data-google]');
      await kit.page.waitForSelector('.shell');
      const names = await kit.names();
      assert.ok(names.indexOf('GoogleLogin') > names.lastIndexOf('Request'));
      assert.equal(await kit.page.textContent('.who-name'), 'Nok');
    } finally {
      await kit.close();
    }
  });

  test('offline, signed out: the Google button refuses while the store is out of reach', async () => {
    const kit = await openPage(browser, online({ Request: { error: 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่' } }));
    try {
      assert.equal(await screen(kit.page), 'shell');
      await kit.page.click('[data-logout]');
      assert.equal(await screen(kit.page), 'sign-in');
      await kit.page.click('[data-google]');
      await settle(kit);
      assert.deepEqual((await kit.toasts()).map((t) => t.text), ['ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google']);
      assert.equal((await kit.calls('GoogleLogin')).length, 0);
    } finally {
      await kit.close();
    }
  });

  // Every way of closing the dialog cancels the wait; "cancelled" shows nothing.
  for (const way of ['Escape', 'button', 'backdrop']) {
    test(`Google dialog closed by ${way}`, async () => {
      const kit = await openPage(browser, online({ Me: { value: null }, GoogleLogin: { hold: true } }));
      try {
        await screen(kit.page);
        await kit.page.click('[data-google]');
        await kit.page.waitForSelector('.modal h2');
        assert.equal(await kit.page.textContent('.modal h2'), 'เลือกบัญชี Google ในเบราว์เซอร์');
        assert.match(await kit.page.textContent('.modal'), /เปิดหน้า Google ให้แล้ว เลือกบัญชีเสร็จแล้วแอพจะเข้าสู่ระบบให้เอง/);
        if (way === 'Escape') await kit.page.keyboard.press('Escape');
        else if (way === 'button') await kit.page.click('.modal [data-close]');
        else await kit.page.mouse.click(5, 5);
        await settle(kit);
        assert.equal((await kit.calls('CancelGoogleLogin')).length, 1);
        await kit.reject('GoogleLogin', 'cancelled');
        await kit.run(400);
        assert.deepEqual(await kit.toasts(), []);
        assert.equal(await kit.page.locator('.modal-back').count(), 0);
        assert.equal(await screen(kit.page), 'sign-in');
      } finally {
        await kit.close();
      }
    });
  }

  test('a failed Google sign-in shows its text and cancels nothing', async () => {
    const text = 'รอนานเกินไป กดเข้าสู่ระบบด้วย Google อีกครั้ง';
    const kit = await openPage(browser, online({ Me: { value: null }, GoogleLogin: { error: text } }));
    try {
      await screen(kit.page);
      await kit.page.click('[data-google]');
      await settle(kit);
      assert.deepEqual((await kit.toasts()).map((t) => [t.text, t.kind.includes('toast-error')]), [[text, true]]);
      assert.equal((await kit.calls('CancelGoogleLogin')).length, 0);
    } finally {
      await kit.close();
    }
  });

  const mailCases = [
    { name: 'wrong password', mode: 'login', answers: { Login: { error: 'อีเมลหรือรหัสผ่านไม่ถูกต้อง' } }, toast: 'อีเมลหรือรหัสผ่านไม่ถูกต้อง', call: ['Login', ['nok@example.com', 'secret']] },
    { name: 'server failure', mode: 'login', answers: { Login: { error: 'เซิร์ฟเวอร์ตอบผิดพลาด (502)' } }, toast: 'เซิร์ฟเวอร์ตอบผิดพลาด (502)', call: ['Login', ['nok@example.com', 'secret']] },
    { name: 'answer of the wrong shape', mode: 'login', answers: { Login: { value: 'ok' } }, toast: 'เซิร์ฟเวอร์ตอบผิดพลาด', call: ['Login', ['nok@example.com', 'secret']] },
    { name: 'sign-in', mode: 'login', answers: { Login: { value: { name: 'Nok', email: USER.email } } }, shell: true, call: ['Login', ['nok@example.com', 'secret']] },
    { name: 'registration', mode: 'register', answers: { Register: { value: { name: 'น้อง', email: USER.email } }, Me: { seq: [{ value: null }, { error: 'x' }] } }, shell: 'น้อง', call: ['Register', ['nok@example.com', 'น้อง', 'secret']] },
    { name: 'registration refused', mode: 'register', answers: { Register: { error: 'อีเมลนี้มีบัญชีแล้ว' } }, toast: 'อีเมลนี้มีบัญชีแล้ว', call: ['Register', ['nok@example.com', 'น้อง', 'secret']] },
  ];
  for (const c of mailCases) {
    test(`e-mail: ${c.name}`, async () => {
      const kit = await openPage(browser, online({ Me: { seq: [{ value: null }, { value: USER }] }, ...c.answers }));
      try {
        await screen(kit.page);
        await kit.page.click('[data-mail]');
        if (c.mode === 'register') {
          await kit.page.click('[data-mode="register"]');
          await kit.page.fill('input[name="name"]', 'น้อง');
        }
        await kit.page.fill('input[name="email"]', ' nok@example.com ');
        await kit.page.fill('input[name="password"]', 'secret');
        await kit.page.press('input[name="password"]', 'Enter');
        await settle(kit);
        const [name, args] = c.call;
        assert.deepEqual((await kit.calls(name)).map((x) => x.args), [args]);
        if (c.toast) {
          assert.deepEqual((await kit.toasts()).map((t) => t.text), [c.toast]);
          assert.equal(await screen(kit.page), 'sign-in');
          assert.equal(await kit.page.isDisabled('[data-submit]'), false);
        } else {
          assert.equal(await screen(kit.page), 'shell');
          assert.equal(await kit.page.textContent('.who-name'), c.shell === true ? 'Nok' : c.shell);
        }
      } finally {
        await kit.close();
      }
    });
  }

  test('e-mail: empty fields send nothing', async () => {
    const kit = await openPage(browser, online({ Me: { value: null } }));
    try {
      await screen(kit.page);
      await kit.page.click('[data-mail]');
      await kit.page.click('[data-submit]');
      await settle(kit);
      assert.equal((await kit.calls('Login')).length, 0);
      assert.equal((await kit.toasts()).length, 1);
    } finally {
      await kit.close();
    }
  });

  test('signing out from the shell', async () => {
    const kit = await openPage(browser, online());
    try {
      await kit.page.waitForSelector('.p-grid');
      await kit.page.click('[data-logout]');
      assert.equal(await screen(kit.page), 'sign-in');
      assert.equal((await kit.calls('Logout')).length, 1);
      // Snapshots after leaving are kept, not painted into a gone page.
      await kit.emit('prismo', snapshot({ status: 'later' }));
      assert.deepEqual(kit.problems.errors, []);
    } finally {
      await kit.close();
    }
  });
});

describe('update notice', () => {
  const v = (version) => ({ version, ready: true });

  test('a ready update at start: notice, dialog, restart', async () => {
    const kit = await openPage(browser, online({ UpdateInfo: { value: v('1.2.0') }, RestartToUpdate: { hold: true } }));
    try {
      await kit.page.waitForSelector('.update-btn');
      assert.equal(await kit.page.textContent('.update-text b'), 'KIVRA SERVICE 1.2.0 มาแล้ว');
      assert.equal(await kit.page.textContent('.update-text small'), 'กดเพื่ออัปเดตเลย');
      await kit.page.click('.update-btn');
      assert.equal(await kit.page.textContent('.modal h2'), 'กำลังอัปเดตเป็น KIVRA SERVICE 1.2.0');
      assert.match(await kit.page.textContent('.modal'), /สีหน้าจอจะกลับเป็นปกติ แอพจะปิดแล้วเปิดขึ้นมาใหม่เอง/);
      assert.equal((await kit.calls('RestartToUpdate')).length, 1);
      // The dialog stays until the program ends.
      await kit.page.keyboard.press('Escape');
      await kit.page.mouse.click(5, 5);
      await kit.run(1000);
      assert.equal(await kit.page.locator('.modal').count(), 1);
      await kit.reject('RestartToUpdate', 'ติดตั้งอัปเดตไม่ได้');
      await kit.run(400);
      assert.equal(await kit.page.locator('.modal').count(), 0);
      assert.deepEqual((await kit.toasts()).map((t) => t.text), ['ติดตั้งอัปเดตไม่ได้']);
    } finally {
      await kit.close();
    }
  });

  test('an event during the sign-in screen shows once the shell is drawn; the later of two wins', async () => {
    const kit = await openPage(browser, online({
      Me: { seq: [{ value: null }, { value: USER }] },
      GoogleLogin: { value: USER },
    }));
    try {
      await screen(kit.page);
      await kit.emit('update', v('1.1.0'));
      await kit.emit('update', v('1.3.0'));
      assert.equal(await kit.page.locator('.update-btn').count(), 0);
      await kit.page.click('[data-google]');
      await kit.page.waitForSelector('.update-btn');
      assert.equal(await kit.page.textContent('.update-text b'), 'KIVRA SERVICE 1.3.0 มาแล้ว');
    } finally {
      await kit.close();
    }
  });

  test('offline: no UpdateInfo call, an event still shows the notice', async () => {
    const kit = await openPage(browser, online({ Request: { error: 'offline' }, UpdateInfo: { value: v('9.9.9') } }));
    try {
      await kit.page.waitForSelector('.shell');
      await settle(kit);
      assert.equal((await kit.calls('UpdateInfo')).length, 0);
      assert.equal(await kit.page.locator('.update-btn').count(), 0);
      await kit.emit('update', v('2.0.0'));
      assert.equal(await kit.page.textContent('.update-text b'), 'KIVRA SERVICE 2.0.0 มาแล้ว');
    } finally {
      await kit.close();
    }
  });

  test('a failing UpdateInfo shows nothing', async () => {
    const kit = await openPage(browser, online({ UpdateInfo: { error: 'no' } }));
    try {
      await kit.page.waitForSelector('.p-grid');
      await settle(kit);
      assert.equal(await kit.page.locator('.update-btn').count(), 0);
      assert.deepEqual(await kit.toasts(), []);
    } finally {
      await kit.close();
    }
  });
});

describe('text from outside', () => {
  const evil = '<img src=x onerror=alert(1)>';
  test('markup in account, store and preset texts is shown as text and never runs', async () => {
    const list = presets(2);
    list[0].name = evil;
    list[1].description = `"><svg onload=alert(2)>`;
    const kit = await openPage(browser, online({
      Me: { value: { name: evil, email: `${evil}@example.com` } },
      PrismoState: { value: snapshot({ presets: list, status: evil, picture_name: evil, badge: evil }) },
      UpdateInfo: { value: { version: evil } },
    }));
    try {
      await kit.page.waitForSelector('.preset');
      await kit.run(500);
      assert.equal(await kit.page.textContent('.who-name'), evil);
      assert.equal(await kit.page.textContent('.preset .p-name'), evil);
      assert.equal(await kit.page.textContent('.preset:nth-child(2) .p-desc'), `"><svg onload=alert(2)>`);
      assert.equal(await kit.page.textContent('[data-status="status"]'), evil);
      assert.equal(await kit.page.textContent('[data-badge]'), evil);
      assert.equal(await kit.page.textContent('.update-text b'), `KIVRA SERVICE ${evil} มาแล้ว`);
      assert.equal(await kit.page.evaluate(() => document.querySelectorAll('img[src="x"], svg[onload]').length), 0);
      assert.deepEqual(kit.problems.dialogs, []);
    } finally {
      await kit.close();
    }
    const out = await openPage(browser, online({
      Me: { value: { ...USER, app_disabled: true, email: evil } },
      Request: { value: { store_name: evil, google: true, contact: `https://x.invalid/${evil}` } },
    }));
    try {
      assert.equal(await screen(out.page), 'shut-out');
      assert.equal(await out.page.textContent('.auth-mail'), evil);
      assert.equal(await out.page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
    } finally {
      await out.close();
    }
  });

  test('esc replaces the five characters and gives empty text for nothing', async () => {
    const kit = await openPage(browser, online());
    try {
      const got = await kit.page.evaluate(async () => {
        const { esc, errText } = await import('/js/ui.js');
        return [esc(`<a href="x">'&'</a>`), esc(null), esc(undefined), esc(0), errText('t'), errText(new Error('m')), errText(42)];
      });
      assert.deepEqual(got, ['&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;', '', '', '0', 't', 'm', '42']);
    } finally {
      await kit.close();
    }
  });
});

describe('content-security policy', () => {
  test('the document carries the same policy the shell sends', () => {
    const html = fs.readFileSync(path.join(ROOT, 'frontend/index.html'), 'utf8');
    const meta = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/);
    assert.ok(meta, 'meta policy present');
    assert.equal(meta[1], CSP);
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
    assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');
  });

  test('inline script and foreign scripts do not run', async () => {
    const kit = await openPage(browser, online());
    try {
      await kit.page.waitForSelector('.p-grid');
      await kit.page.evaluate(() => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.append(s);
        const d = document.createElement('div');
        d.innerHTML = '<img src="data:," onerror="window.__handler = 1">';
        document.body.append(d);
      });
      await kit.run(10);
      await kit.page.waitForTimeout(50);
      assert.deepEqual(await kit.page.evaluate(() => [window.__inline ?? null, window.__handler ?? null]), [null, null]);
    } finally {
      await kit.close();
    }
  });
});

describe('shared utilities', () => {
  test('toasts leave after 3200 ms, errors after 5200 ms, and are removed 300 ms later', async () => {
    const kit = await openPage(browser, online());
    try {
      await kit.page.waitForSelector('.p-grid');
      await kit.page.evaluate(async () => {
        const { toast } = await import('/js/ui.js');
        toast('a');
        toast('b', 'error');
      });
      const count = () => kit.page.locator('#toasts .toast').count();
      await kit.run(100);
      assert.equal(await kit.page.locator('#toasts .toast.show').count(), 2);
      await kit.run(3150);
      assert.equal(await count(), 2);
      await kit.run(300);
      assert.equal(await count(), 1);
      assert.equal(await kit.page.textContent('#toasts .toast'), 'b');
      await kit.run(5200 + 300 - 3550);
      assert.equal(await count(), 0);
    } finally {
      await kit.close();
    }
  });

  test('modals: Escape, backdrop and close buttons close once; sticky ones only by their buttons', async () => {
    const kit = await openPage(browser, online());
    try {
      await kit.page.waitForSelector('.p-grid');
      const cases = [
        { sticky: false, how: 'Escape', closes: true },
        { sticky: false, how: 'backdrop', closes: true },
        { sticky: false, how: 'button', closes: true },
        { sticky: true, how: 'Escape', closes: false },
        { sticky: true, how: 'backdrop', closes: false },
        { sticky: true, how: 'button', closes: true },
      ];
      for (const c of cases) {
        await kit.page.evaluate(async (sticky) => {
          const { modal } = await import('/js/ui.js');
          window.__closed = 0;
          window.__m = modal('<h2>หัวข้อ</h2><button type="button" data-close>ปิด</button>', { sticky, wide: true, onClose: () => window.__closed++ });
        }, c.sticky);
        await kit.run(20);
        assert.equal(await kit.page.evaluate(() => document.querySelector('.modal').classList.contains('wide')), true);
        if (c.how === 'Escape') await kit.page.keyboard.press('Escape');
        else if (c.how === 'backdrop') await kit.page.mouse.click(3, 3);
        else await kit.page.click('.modal [data-close]');
        const byAction = await kit.page.evaluate(() => window.__closed);
        // Closing again is harmless: onClose has run once in all.
        await kit.page.evaluate(() => window.__m.close());
        await kit.run(189);
        const before = await kit.page.locator('.modal-back').count();
        await kit.run(1);
        assert.deepEqual([byAction, await kit.page.evaluate(() => window.__closed), before, await kit.page.locator('.modal-back').count()],
          [c.closes ? 1 : 0, 1, 1, 0], JSON.stringify(c));
      }
    } finally {
      await kit.close();
    }
  });

  test('go() is not a promise; api() rejects with the error text; a missing bridge rejects with a message', async () => {
    const kit = await openPage(browser, online({ Request: { seq: [{ value: CONFIG }, { error: 'bad path' }] } }));
    try {
      await kit.page.waitForSelector('.p-grid');
      const got = await kit.page.evaluate(async () => {
        const { go, api } = await import('/js/ui.js');
        const same = (await go()) === go();
        const rejected = await api('GET', 'api/x').then(() => 'resolved', (e) => e.message);
        const bridge = window.kivra;
        window.kivra = undefined;
        const missing = await go().Info().then(() => 'resolved', (e) => e.message);
        window.kivra = bridge;
        return [same, rejected, missing.length > 0 && missing !== 'resolved'];
      });
      assert.deepEqual(got, [true, 'bad path', true]);
      const [, second] = await kit.calls('Request');
      assert.deepEqual(second.args, ['GET', 'api/x', null]);
    } finally {
      await kit.close();
    }
  });

  test('drawing a page: the entering motion for 1400 ms, pop-in steps capped at 14', async () => {
    const kit = await openPage(browser, online({ PrismoState: { value: snapshot({ presets: presets(30) }) } }));
    try {
      await kit.page.waitForSelector('.p-grid');
      assert.equal(await kit.page.evaluate(() => document.querySelector('#page').classList.contains('enter')), true);
      const steps = await kit.page.$$eval('#page .card, #page .panel, #page .opt', (els) => els.map((e) => Number(e.style.getPropertyValue('--i'))));
      assert.equal(steps[0], 0);
      assert.equal(Math.max(...steps), 14);
      await kit.run(1400);
      assert.equal(await kit.page.evaluate(() => document.querySelector('#page').classList.contains('enter')), false);
    } finally {
      await kit.close();
    }
  });
});
