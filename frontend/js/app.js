// The page's frame: start, sign-in, the shut-out screen, the sidebar shell
// and the update notice. Every action is a call of the bound application
// object; engine state arrives as page events.
import { go, on, api, timeout, esc, $, $$, errText, text, isObject, toast, modal, loader, icons, googleMark, logo } from './ui.js';
import * as prismo from './prismo.js';

// The program answers Info at once; a store call is cut by the program
// after 30 s. Past these limits the start goes on without the answer.
const INFO_WAIT = 8000;
const STORE_WAIT = 35000;
const ENTER_MOTION = 1400;
const POP_STEP_LIMIT = 14;

const state = {
  info: { version: '', server: '', product: 'kivra-service' },
  config: { store_name: 'KIVRA SERVICE' },
  user: null,
  page: 'prismo',
  params: {},
  update: null,
};

const pages = {
  prismo: { title: 'Prismo', icon: 'sparkle', draw: prismo.draw, leave: prismo.leave },
};

let lastPage = null;
let shellUser = null;
let enterTimer = null;

const app = () => document.getElementById('app');

// Store answers are taken only in the shape the page reads.
function readUser(value) {
  if (!isObject(value)) return null;
  return { ...value, name: text(value.name), email: text(value.email), app_disabled: value.app_disabled === true };
}

function readConfig(value) {
  const c = isObject(value) ? value : {};
  return { ...c, store_name: text(c.store_name), google: c.google === true, contact: text(c.contact) };
}

async function start() {
  document.body.classList.add('win');
  // The Mitr faces load while the loading screen shows, so the first screen
  // is laid out once, in its own font.
  for (const w of [400, 600, 700]) document.fonts?.load(`${w} 14px Mitr`, 'กa').catch(() => {});
  on('update', (info) => {
    state.update = isObject(info) ? info : null;
    paintUpdate();
  });
  document.addEventListener('load', (e) => {
    if (e.target instanceof HTMLImageElement) e.target.classList.add('loaded');
  }, true);
  app().innerHTML = `<div class="loading-screen drag">${logo(72, 'bob')}${loader()}</div>`;

  try {
    const info = await timeout(go().Info(), INFO_WAIT, 'Info');
    if (isObject(info)) state.info = { ...state.info, ...info, version: text(info.version), server: text(info.server) };
    state.config = readConfig(await timeout(api('GET', '/api/config?app=kivra'), STORE_WAIT, 'config'));
  } catch {
    // No program answer or no store: the Prismo page works without the store.
    state.user = { name: 'ออฟไลน์', email: '', offline: true };
    state.page = 'prismo';
    draw();
    return;
  }

  let user = null;
  try {
    user = readUser(await timeout(go().Me(), STORE_WAIT, 'Me'));
  } catch {
    user = null;
  }
  if (user) {
    state.user = user;
    await enterShell();
  } else {
    draw();
  }

  try {
    const update = await go().UpdateInfo();
    if (isObject(update)) {
      state.update = update;
      paintUpdate();
    }
  } catch {
    // No update information: nothing to show.
  }
}

async function enterShell() {
  lastPage = null;
  state.params = {};
  try {
    const me = readUser(await timeout(go().Me(), STORE_WAIT, 'Me'));
    if (me) state.user = me;
  } catch {
    // The account from the sign-in answer stays.
  }
  state.page = 'prismo';
  draw();
}

function draw() {
  if (!state.user) {
    leavePage();
    signInScreen();
    return;
  }
  if (state.user.app_disabled) {
    leavePage();
    shutOutScreen();
    return;
  }
  if (shellUser !== state.user || !$('#page')) {
    drawShell();
    shellUser = state.user;
  }
  for (const b of $$('.nav-btn')) {
    const current = b.dataset.page === state.page;
    b.classList.toggle('current', current);
    if (current) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  movePill();
  drawPage();
}

function leavePage() {
  if (lastPage && pages[lastPage]) pages[lastPage].leave();
  lastPage = null;
  shellUser = null;
}

function movePill() {
  const pill = $('.nav-pill');
  const current = $('.nav-btn.current');
  if (!pill || !current) return;
  pill.style.transform = `translateY(${current.offsetTop}px)`;
  pill.style.height = `${current.offsetHeight}px`;
}

async function drawPage() {
  const area = $('#page');
  if (!area) return;
  const entry = pages[state.page] ?? pages.prismo;
  if (state.page !== lastPage) {
    if (lastPage && pages[lastPage] && lastPage !== state.page) pages[lastPage].leave();
    area.scrollTop = 0;
    area.classList.add('enter');
    clearTimeout(enterTimer);
    enterTimer = setTimeout(() => area.classList.remove('enter'), ENTER_MOTION);
  }
  lastPage = state.page;
  try {
    await entry.draw(area, state.params);
    if (!area.isConnected) return;
    $$('.card, .panel, .opt', area).forEach((el, i) => el.style.setProperty('--i', Math.min(i, POP_STEP_LIMIT)));
  } catch (e) {
    if (!area.isConnected) return;
    area.innerHTML = `<div class="page-error panel"><p>${esc(errText(e))}</p><button class="btn primary" type="button" data-retry>ลองใหม่</button></div>`;
    $('[data-retry]', area).addEventListener('click', () => { lastPage = null; drawPage(); });
  }
}

function avatarLetter(name) {
  const first = Array.from(name.trim())[0];
  return first ? first.toUpperCase() : '?';
}

function drawShell() {
  const u = state.user;
  const nav = Object.entries(pages).map(([key, p]) =>
    `<button class="nav-btn" type="button" data-page="${esc(key)}">${icons[p.icon]}<span>${esc(p.title)}</span></button>`).join('');
  app().innerHTML = `
    <div class="shell">
      <aside class="side">
        <div class="drag-strip drag"></div>
        <div class="brand">${logo(30)}<b>KIVRA SERVICE</b></div>
        <nav class="nav" aria-label="หน้า"><span class="nav-pill" aria-hidden="true"></span>${nav}</nav>
        <div class="side-fill"></div>
        <div id="update-slot" class="update-slot"></div>
        <div class="account">
          <span class="avatar" aria-hidden="true">${esc(avatarLetter(u.name))}</span>
          <span class="who"><b class="who-name" title="${esc(u.name)}">${esc(u.name)}</b><small class="who-mail" title="${esc(u.email)}">${esc(u.email)}</small></span>
          <button class="icon-btn" type="button" data-logout title="ออกจากระบบ" aria-label="ออกจากระบบ">${icons['log-out']}</button>
        </div>
        <div class="version">KIVRA SERVICE ${esc(state.info.version)}</div>
      </aside>
      <main class="main">
        <div class="drag-strip drag"></div>
        <div id="page" class="page-area"></div>
      </main>
    </div>`;
  for (const b of $$('.nav-btn')) {
    b.addEventListener('click', () => {
      state.page = b.dataset.page;
      state.params = {};
      draw();
    });
  }
  $('[data-logout]').addEventListener('click', signOut);
  paintUpdate();
}

function signOut() {
  leavePage();
  go().Logout().catch((e) => toast(errText(e), 'error'));
  state.user = null;
  draw();
}

function card(inner, cls = '') {
  return `<div class="auth-screen dots drag"><div class="auth-card panel ${cls}">${inner}</div></div>`;
}

function signInScreen() {
  const c = state.config;
  const note = c.google
    ? '<p class="auth-note">ใช้บัญชี Gmail ของคุณ ไม่ต้องตั้งรหัสผ่าน<br>เข้าครั้งแรกจะสมัครให้อัตโนมัติ</p>'
    : '<p class="auth-note">ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่</p>';
  const contact = c.contact ? `<p class="auth-foot">มีปัญหา ติดต่อ ${esc(c.contact)}</p>` : '';
  app().innerHTML = card(`
    ${logo(96, 'bob')}
    <h1>KIVRA SERVICE</h1>
    <p class="auth-line">Prismo สำหรับ Roblox · ใช้บัญชีเดียวกับร้าน ${esc(c.store_name || 'Morvi')}</p>
    <button class="btn block google" type="button" data-google>${googleMark}<span>เข้าสู่ระบบด้วย Google</span></button>
    ${note}
    <button class="btn ghost small mail-toggle" type="button" data-mail aria-expanded="false" aria-controls="mail-form">เข้าสู่ระบบด้วยอีเมล</button>
    <form id="mail-form" class="mail-form" hidden novalidate>
      <div class="seg" role="group" aria-label="แบบฟอร์ม">
        <button type="button" class="seg-btn current" data-mode="login" aria-pressed="true">เข้าสู่ระบบ</button>
        <button type="button" class="seg-btn" data-mode="register" aria-pressed="false">สมัครใหม่</button>
      </div>
      <label class="field" data-only="register" hidden><span>ชื่อที่แสดง</span><input name="name" autocomplete="nickname" maxlength="80"></label>
      <label class="field"><span>อีเมล</span><input name="email" type="email" autocomplete="email" required maxlength="200"></label>
      <label class="field"><span>รหัสผ่าน</span><input name="password" type="password" autocomplete="current-password" required maxlength="200"></label>
      <button class="btn primary block" type="submit" data-submit>เข้าสู่ระบบ</button>
    </form>
    ${contact}`);
  $('[data-google]').addEventListener('click', pressGoogle);
  wireMailForm();
}

function wireMailForm() {
  const form = $('#mail-form');
  const toggle = $('[data-mail]');
  let mode = 'login';
  let busy = false;
  toggle.addEventListener('click', () => {
    form.hidden = !form.hidden;
    toggle.setAttribute('aria-expanded', String(!form.hidden));
    if (!form.hidden) form.elements.email.focus();
  });
  for (const b of $$('.seg-btn', form)) {
    b.addEventListener('click', () => {
      mode = b.dataset.mode;
      for (const o of $$('.seg-btn', form)) {
        o.classList.toggle('current', o === b);
        o.setAttribute('aria-pressed', String(o === b));
      }
      $('[data-only="register"]', form).hidden = mode !== 'register';
      form.elements.password.autocomplete = mode === 'register' ? 'new-password' : 'current-password';
      $('[data-submit]', form).textContent = mode === 'register' ? 'สมัครและเข้าสู่ระบบ' : 'เข้าสู่ระบบ';
    });
  }
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (busy) return;
    const email = form.elements.email.value.trim();
    const password = form.elements.password.value;
    const name = form.elements.name.value.trim();
    if (!email || !password || (mode === 'register' && !name)) {
      toast(mode === 'register' ? 'กรอกชื่อ อีเมล และรหัสผ่านให้ครบ' : 'กรอกอีเมลและรหัสผ่านให้ครบ', 'error');
      return;
    }
    busy = true;
    const submit = $('[data-submit]', form);
    submit.disabled = true;
    try {
      const answer = mode === 'register' ? await go().Register(email, name, password) : await go().Login(email, password);
      const user = readUser(answer);
      if (!user) throw new Error('เซิร์ฟเวอร์ตอบผิดพลาด');
      state.user = user;
      await enterShell();
    } catch (err) {
      toast(errText(err), 'error');
      if (submit.isConnected) submit.disabled = false;
    } finally {
      busy = false;
    }
  });
}

async function pressGoogle() {
  if (state.config.google) {
    googleSignIn();
    return;
  }
  try {
    state.config = readConfig(await api('GET', '/api/config?app=kivra'));
  } catch {
    // Still closed, as far as the page knows.
  }
  if (state.config.google) googleSignIn();
  else toast('ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google', 'error');
}

let googleWaiting = false;

async function googleSignIn() {
  if (googleWaiting) return;
  googleWaiting = true;
  let settled = false;
  const dlg = modal(`
    <div class="modal-body center">
      ${googleMark.replace('width="20" height="20"', 'width="44" height="44"')}
      <h2>เลือกบัญชี Google ในเบราว์เซอร์</h2>
      <p class="muted">เปิดหน้า Google ให้แล้ว เลือกบัญชีเสร็จแล้วแอพจะเข้าสู่ระบบให้เอง</p>
      ${loader('กำลังรอ Google')}
      <button class="btn" type="button" data-close>ยกเลิก</button>
    </div>`, {
    onClose: () => {
      if (!settled) go().CancelGoogleLogin().catch(() => {});
    },
  });
  try {
    const user = readUser(await go().GoogleLogin());
    settled = true;
    dlg.close();
    if (!user) throw new Error('เซิร์ฟเวอร์ตอบผิดพลาด');
    state.user = user;
    await enterShell();
  } catch (e) {
    settled = true;
    dlg.close();
    const message = errText(e);
    if (message !== 'cancelled') toast(message, 'error');
  } finally {
    googleWaiting = false;
  }
}

function shutOutScreen() {
  const u = state.user;
  const contact = state.config.contact;
  const discord = contact.startsWith('https://')
    ? '<button class="btn primary block" type="button" data-contact>แจ้งแอดมินที่ Discord</button>' : '';
  app().innerHTML = card(`
    ${logo(96, 'bob')}
    <h1>บัญชีนี้ถูกปิดใช้งาน</h1>
    <p class="auth-mail">${esc(u.email)}</p>
    <p class="auth-note">ติดต่อแอดมินเพื่อสอบถาม</p>
    ${discord}
    <button class="btn block" type="button" data-logout>${icons['log-out']}<span>ออกจากระบบ</span></button>`, 'shut');
  const b = $('[data-contact]');
  if (b) b.addEventListener('click', () => go().OpenURL(contact).catch((e) => toast(errText(e), 'error')));
  $('[data-logout]').addEventListener('click', signOut);
}

// The update notice in the sidebar.
function paintUpdate() {
  const slot = $('#update-slot');
  if (!slot) return;
  if (!state.update) {
    slot.replaceChildren();
    return;
  }
  const version = text(state.update.version);
  const first = !slot.firstElementChild;
  slot.innerHTML = `<button class="update-btn${first ? ' pop' : ''}" type="button" data-update>
      <span class="update-icon">${icons.download}</span>
      <span class="update-text"><b>KIVRA SERVICE ${esc(version)} มาแล้ว</b><small>กดเพื่ออัปเดตเลย</small></span>
    </button>`;
  $('[data-update]', slot).addEventListener('click', pressUpdate);
}

async function pressUpdate() {
  if (!state.update) return;
  const version = text(state.update.version);
  const dlg = modal(`
    <div class="modal-body center">
      ${logo(84, 'squish')}
      <h2>กำลังอัปเดตเป็น KIVRA SERVICE ${esc(version)}</h2>
      <p class="muted">สีหน้าจอจะกลับเป็นปกติ แอพจะปิดแล้วเปิดขึ้นมาใหม่เอง</p>
      ${loader('กำลังอัปเดต')}
    </div>`, { sticky: true });
  try {
    await go().RestartToUpdate();
  } catch (e) {
    dlg.close();
    toast(errText(e), 'error');
  }
}

start();
