// The Prismo page: shows the engine's snapshot (page event "prismo") and turns
// every control into a call of a bound operation. Scene edits are made on the
// page's copy of the snapshot's scene and sent back whole.
import { go, on, timeout, esc, $, $$, errText, text, isObject, toast, loader, icons } from './ui.js';

const SCENE_WAIT = 60;
const STRENGTH_WAIT = 40;
const PLACE_WAIT = 30;
const PREVIEW_WAIT = 120;
const PREVIEW_W = 480;
const PREVIEW_H = 270;
// The program answers these from memory; past the limits the page is drawn
// from what it has.
const STATE_WAIT = 8000;
const OPTIONS_WAIT = 4000;

const TABS = [
  ['look', 'Prismo'],
  ['weather', 'สภาพอากาศ'],
  ['picture', 'รูปซ้อน'],
  ['effects', 'กรอบ & เลย์เอาต์'],
  ['graphics', 'กราฟิก'],
  ['portrait', 'Portrait'],
];

const BADGES = {
  OFF: ['ปิดอยู่', ''],
  ON: ['เปิดอยู่', 'ok'],
  TEST: ['ทดลอง', 'warn'],
  WAITING: ['รอ Roblox', 'info'],
  RESTORE: ['กำลังคืนสี', 'warn'],
};

// [event, key, text]: the keys are those of Windows until the snapshot's
// "hotkeys" names the keys this system really registered.
const HOTKEYS = [
  ['panel', 'Ctrl+Alt+F8', 'ซ่อน/แสดงแผง'],
  ['toggle', 'Ctrl+Alt+F9', 'เปิด / ยืนยัน'],
  ['level', 'Ctrl+Alt+F10', 'สลับระดับ'],
  ['reset', 'Ctrl+Alt+F11', 'คืนค่าทั้งหมด'],
  ['photo', 'Ctrl+Alt+F6', 'แคปภาพ'],
  ['video', 'Ctrl+Alt+F7', 'อัด / หยุดอัด'],
];

// [tab, path, kind, label, min, max, unit]; kind: check, slider, or the
// option list a choice takes its names from.
const CONTROLS = [
  ['weather', 'rain', 'check', 'ฝนตก'],
  ['weather', 'wet', 'check', 'พื้นเปียก'],
  ['weather', 'reflection', 'check', 'แสงสะท้อนบนพื้น'],
  ['weather', 'strength', 'slider', 'ความแรงฝน'],
  ['weather', 'amount', 'slider', 'ความเปียก'],
  ['picture', 'picture.visible', 'check', 'แสดงรูปบนเกม'],
  ['picture', 'picture.width', 'slider', 'ขนาด', 5, 100],
  ['picture', 'picture.opacity', 'slider', 'ความทึบ'],
  ['picture', 'picture.x', 'slider', 'ซ้าย ↔ ขวา'],
  ['picture', 'picture.y', 'slider', 'บน ↕ ล่าง'],
  ['effects', 'effects.layout', 'layouts', 'เลย์เอาต์'],
  ['effects', 'effects.frame', 'frames', 'กรอบ'],
  ['effects', 'effects.width', 'slider', 'ความกว้าง', 50, 150],
  ['effects', 'effects.height', 'slider', 'ความสูง', 50, 150],
  ['effects', 'effects.thickness', 'slider', 'ความหนากรอบ', 1, 12, ''],
  ['effects', 'effects.flip_x', 'check', 'กลับซ้าย-ขวา'],
  ['effects', 'effects.flip_y', 'check', 'กลับบน-ล่าง'],
  ['effects', 'effects.vignette', 'check', 'ขอบมืด'],
  ['effects', 'effects.live', 'check', 'แสดงสดบนเกม'],
  ['graphics', 'graphics.mirror_floor', 'check', 'Mirror Floor (พื้นกระจก)'],
  ['graphics', 'graphics.reflection', 'slider', 'เงาสะท้อน'],
  ['graphics', 'graphics.horizon', 'slider', 'เส้นขอบฟ้า'],
  ['graphics', 'graphics.ripple', 'slider', 'คลื่นน้ำ'],
  ['graphics', 'graphics.bloom', 'slider', 'Bloom'],
  ['graphics', 'graphics.clarity', 'slider', 'ความคม'],
  ['graphics', 'graphics.haze', 'slider', 'หมอก'],
  ['graphics', 'graphics.tint', 'tints', 'โทนสี'],
  ['portrait', 'graphics.portrait', 'check', 'เบลอฉากหลัง (Portrait)'],
  ['portrait', 'graphics.blur', 'slider', 'ความเบลอ'],
  ['portrait', 'graphics.focus_x', 'slider', 'จุดโฟกัส ซ้าย ↔ ขวา'],
  ['portrait', 'graphics.subject_y', 'slider', 'ตัวละคร บน ↕ ล่าง'],
  ['portrait', 'graphics.subject_width', 'slider', 'ความกว้างตัวละคร', 10, 90],
  ['portrait', 'graphics.subject_height', 'slider', 'ความสูงตัวละคร', 20, 100],
];

const ACTIONS = {
  weather: [['weather:Clear', 'ฟ้าใส'], ['weather:Rainy', 'ฝนตก'], ['weather:Storm', 'พายุ']],
  picture: [['picture:reset', 'จัดตำแหน่งใหม่'], ['picture:remove', 'เอารูปออก', 'trash']],
  effects: [['fx:Normal', 'ปกติ'], ['fx:Slim', 'หุ่นเพรียว'], ['fx:Duo', 'กระจกคู่'], ['fx:Cinema', 'โรงหนัง']],
  graphics: [['graphics:reapply', 'ค่าตามพรีเซ็ต']],
  portrait: [['portrait:reset', 'ค่าเริ่มต้น']],
};

// The scene as the engine starts it; fills what a snapshot leaves out.
const DEFAULT_SCENE = {
  rain: false, wet: false, reflection: false, strength: 55, amount: 45,
  picture: { width: 25, opacity: 100, x: 95, y: 5, visible: true },
  effects: { width: 100, height: 100, layout: 'Single', flip_x: false, flip_y: false, frame: 'None', thickness: 4, vignette: false, live: true },
  graphics: {
    reflection: 0, horizon: 48, ripple: 30, bloom: 0, blur: 0, clarity: 0, haze: 0, tint: 'Neutral',
    focus_x: 48, portrait: false, subject_y: 62, subject_width: 40, subject_height: 80, mirror_floor: false,
  },
};

const DEFAULT_SNAPSHOT = {
  platform: true, badge: 'OFF', applied: false, active: false, testing: false, toggle_label: 'เปิด Prismo',
  status: '', capture_status: '', fx_status: '', weather_status: '', key_status: '', panel_key: false,
  strength: 0, selected: '', rev: 0, picture_name: '', perf: '', busy: false, mode: '', stopping: false,
  pending: false, mini_available: false, already_graded: false, capture_dir: '',
};

// Page memory.
let root = null;
let built = false;
let drawToken = 0;
let snap = null;
let options = null;
let tab = 'look';
let lastRev = -1;
let lastPresets = null; // null: the list is not drawn yet
let lastPreview = '';
let sceneTimer = null;
let strengthTimer = null;
let previewTimer = null;
let placeTimer = null;
let refs = null;
// Scene edits not yet confirmed by the engine: path → value. They survive a
// snapshot of the same revision, so an echo that crossed an edit on its way
// cannot undo it; a new revision drops them.
const pendingEdits = new Map();

// Values of the types the page works with; anything else takes the default.
function merge(def, value) {
  if (isObject(def)) {
    const out = isObject(value) ? { ...value } : {};
    for (const k of Object.keys(def)) out[k] = merge(def[k], out[k]);
    return out;
  }
  if (typeof def === 'number') return typeof value === 'number' && Number.isFinite(value) ? value : def;
  return typeof value === typeof def ? value : def;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function readSnapshot(value) {
  if (!isObject(value)) return null;
  const s = merge(DEFAULT_SNAPSHOT, value);
  s.scene = merge(DEFAULT_SCENE, value.scene);
  s.presets = (Array.isArray(value.presets) ? value.presets : []).filter(isObject).map((p) => ({
    key: text(p.key), name: text(p.name), description: text(p.description),
    imported: p.imported === true, special: p.special === true,
  }));
  s.swatches = (Array.isArray(value.swatches) ? value.swatches : [])
    .filter((p) => Array.isArray(p) && COLOUR.test(p[0]) && COLOUR.test(p[1]));
  s.profiles = readProfiles(value.profiles);
  return s;
}

function readProfiles(list) {
  return (Array.isArray(list) ? list : []).filter(isObject).map((p) => ({
    ...p, name: text(p.name), label: text(p.label) || text(p.name), note: text(p.note),
    video_h: text(p.video_h), video_fps: text(p.video_fps),
  }));
}

function readOptions(value) {
  const o = isObject(value) ? value : {};
  const names = (list) => (Array.isArray(list) ? list.filter((n) => typeof n === 'string') : []);
  return {
    layouts: names(o.layouts),
    frames: names(o.frames),
    tints: names(o.tints),
    levels: (Array.isArray(o.levels) ? o.levels : []).filter(isObject)
      .map((l) => ({ Name: text(l.Name), Value: Number(l.Value) })).filter((l) => l.Name),
    profiles: readProfiles(o.profiles),
  };
}

function fail(e) {
  toast(errText(e), 'error');
}

function send(promise) {
  return promise.catch(fail);
}

let eventsSeen = 0;

on('prismo', (data) => {
  const s = readSnapshot(data);
  if (!s) return;
  snap = s;
  eventsSeen++;
  if (root && built) paint();
});

export async function draw(area) {
  const token = ++drawToken;
  root = area;
  built = false;
  clearTimeout(previewTimer);
  area.innerHTML = `<section class="prismo" aria-labelledby="prismo-h"><div class="p-head"><h1 id="prismo-h">Prismo</h1></div>${loader()}</section>`;

  const seenBefore = eventsSeen;
  const state = timeout(go().PrismoState(), STATE_WAIT, 'ต่อโปรแกรมไม่ได้ ลองใหม่อีกครั้ง');
  const opts = options ? Promise.resolve(options)
    : timeout(go().PrismoOptions(), OPTIONS_WAIT, 'options').then((o) => (options = readOptions(o)), () => readOptions(null));
  lastRev = -1;
  lastPresets = null;
  lastPreview = '';

  // Coming back to the page: what the last events said shows at once, and
  // the engine's answer repaints it.
  if (snap && options) {
    build(area, options);
    built = true;
    paint();
  }

  let answer = null;
  try {
    answer = readSnapshot(await state);
  } catch (e) {
    // A snapshot that came as an event serves as well.
    if (!snap && token === drawToken) throw e;
  }
  if (token !== drawToken || root !== area) return;
  // An event after the request is at least as new as the answer.
  if (answer && (eventsSeen === seenBefore || !snap)) snap = answer;
  if (!built) {
    const o = await opts;
    if (token !== drawToken || root !== area) return;
    if (!snap) throw new Error('ต่อโปรแกรมไม่ได้ ลองใหม่อีกครั้ง');
    build(area, o);
    built = true;
  }
  paint();
}

export function leave() {
  root = null;
  built = false;
  refs = null;
  drawToken++;
  clearTimeout(previewTimer);
}

function btn(label, attrs, { icon, cls = '' } = {}) {
  return `<button class="btn ${cls}" type="button" ${attrs}>${icon ? icons[icon] : ''}<span>${esc(label)}</span></button>`;
}

function controlHTML([, path, kind, label, min = 0, max = 100, unit = '%'], o) {
  const id = `c-${path.replace(/[._]/g, '-')}`;
  if (kind === 'check') {
    return `<label class="check"><input type="checkbox" id="${id}" data-path="${path}"><span>${esc(label)}</span></label>`;
  }
  if (kind === 'slider') {
    return `<div class="srow"><label for="${id}">${esc(label)}</label>`
      + `<input type="range" id="${id}" data-path="${path}" min="${min}" max="${max}" step="1" data-unit="${esc(unit)}">`
      + `<output for="${id}" class="sval"></output></div>`;
  }
  const names = o[kind] ?? [];
  return `<label class="field"><span>${esc(label)}</span><select id="${id}" data-path="${path}">`
    + names.map((n) => `<option value="${esc(n)}">${esc(n)}</option>`).join('') + '</select></label>';
}

function controls(tabKey, o, paths) {
  return CONTROLS.filter((c) => c[0] === tabKey && (!paths || paths.includes(c[1]))).map((c) => controlHTML(c, o)).join('');
}

function actions(tabKey) {
  return `<div class="actions">${ACTIONS[tabKey].map(([name, label, icon]) =>
    btn(label, `data-action="${name}"`, { icon, cls: `small${name === 'picture:remove' ? ' danger-text' : ''}` })).join('')}</div>`;
}

function statusLine(name) {
  return `<p class="status-line" data-status="${name}"></p>`;
}

function build(area, o) {
  const levels = o.levels.map((l) => btn(l.Name, `data-level="${esc(l.Name)}" data-value="${l.Value}"`, { cls: 'small' })).join('');
  const profiles = (o.profiles.length ? o.profiles : snap.profiles)
    .map((p) => `<option value="${esc(p.name)}">${esc(p.label)}</option>`).join('');
  const tabs = TABS.map(([key, title]) =>
    `<button class="tab" type="button" role="tab" id="tab-${key}" data-tab="${key}" aria-controls="pane-${key}">${esc(title)}</button>`).join('');
  const pane = (key, inner, cls = '') =>
    `<div class="pane ${cls}" role="tabpanel" id="pane-${key}" aria-labelledby="tab-${key}" data-pane="${key}" hidden>${inner}</div>`;
  const hotkeys = HOTKEYS.map(([e, k, t]) => `<li><kbd data-hotkey="${e}">${esc(k)}</kbd><span>${esc(t)}</span></li>`).join('');

  area.innerHTML = `
  <section class="prismo" aria-labelledby="prismo-h">
    <div class="p-head">
      <h1 id="prismo-h">Prismo</h1>
      <span class="chip" data-badge></span>
      <span class="p-head-fill"></span>
      ${btn('คืนค่า', 'data-reset title="คืนสีและปิดเอฟเฟกต์ทั้งหมด (Ctrl+Alt+F11)"', { icon: 'refresh', cls: 'ghost' })}
      ${btn('', 'data-toggle', { icon: 'power', cls: 'primary power' })}
    </div>
    <div class="banner" data-banner hidden></div>
    <div class="p-grid">
      <div class="panel p-main">
        <div class="tabs" role="tablist" aria-label="การตั้งค่า">${tabs}</div>
        ${pane('look', `
          <div class="levels" role="group" aria-label="ระดับ">${levels}</div>
          <div class="srow strength"><label for="c-strength">ความแรง</label><input type="range" id="c-strength" min="0" max="100" step="1" data-strength><output for="c-strength" class="sval" data-strength-out></output></div>
          <div class="swatches" data-swatches></div>
          <div class="presets" role="listbox" aria-label="Prismo" data-presets></div>
          <div class="tools">
            ${btn('นำเข้า Prismo', 'data-import', { icon: 'plus', cls: 'small' })}
            ${btn('เปิดคลัง', 'data-open-presets', { icon: 'folder', cls: 'small' })}
            ${btn('รีเฟรช', 'data-reload', { icon: 'refresh', cls: 'small' })}
            ${btn('ส่งออก LUT', 'data-export', { icon: 'download', cls: 'small' })}
          </div>`)}
        ${pane('weather', `${actions('weather')}<div class="opt">${controls('weather', o)}</div>${statusLine('weather_status')}`, 'narrow')}
        ${pane('picture', `
          <div class="pic-head">
            ${btn('เลือกรูป', 'data-pick', { icon: 'upload', cls: 'primary' })}
            <span class="pic-name" data-picture-name></span>
          </div>
          ${actions('picture')}
          <div class="pic-cols">
            <div class="opt">${controls('picture', o)}</div>
            <div class="preview" title="คลิกหรือลากเพื่อวางรูป"><img data-preview alt="ตัวอย่างรูปซ้อน" draggable="false"></div>
          </div>`, 'wide-pane')}
        ${pane('effects', `${actions('effects')}
          <div class="opt">
            <div class="pair">${controls('effects', o, ['effects.layout', 'effects.frame'])}</div>
            ${controls('effects', o, ['effects.width', 'effects.height', 'effects.thickness'])}
            <div class="pair">${controls('effects', o, ['effects.flip_x', 'effects.flip_y'])}</div>
            <div class="pair">${controls('effects', o, ['effects.vignette', 'effects.live'])}</div>
          </div>${statusLine('fx_status')}`, 'narrow')}
        ${pane('graphics', `<div class="opt">${controls('graphics', o)}</div>${actions('graphics')}`, 'narrow')}
        ${pane('portrait', `<div class="opt">${controls('portrait', o)}</div>${actions('portrait')}`, 'narrow')}
      </div>
      <div class="p-side">
        <div class="panel">
          ${statusLine('status')}
          <label class="field"><span>โหมดประสิทธิภาพ</span><select data-perf>${profiles}</select></label>
          <p class="muted small-text" data-perf-note></p>
        </div>
        <div class="panel capture">
          <h2>Capture Studio</h2>
          <div class="pair">
            ${btn('แคปภาพ', 'data-photo', { icon: 'camera' })}
            ${btn('อัดวิดีโอ', 'data-video', { icon: 'video' })}
          </div>
          ${btn('ปุ่มลอยบนเกม', 'data-mini', { icon: 'gamepad', cls: 'block' })}
          ${btn('กลับเข้าเกม', 'data-back', { icon: 'arrow', cls: 'ghost block' })}
          <label class="check"><input type="checkbox" data-graded><span>เกมปรับสีไว้แล้ว ไม่ต้องใส่สีซ้ำในไฟล์</span></label>
          ${statusLine('capture_status')}
          ${btn('เปิดโฟลเดอร์ไฟล์บันทึก', 'data-open-captures', { icon: 'folder', cls: 'ghost small' })}
        </div>
        <div class="panel">
          <h2>ปุ่มลัด</h2>
          <ul class="hotkeys">${hotkeys}</ul>
          ${statusLine('key_status')}
        </div>
      </div>
    </div>
  </section>`;

  refs = {
    badge: $('[data-badge]', area),
    toggle: $('[data-toggle]', area),
    reset: $('[data-reset]', area),
    banner: $('[data-banner]', area),
    status: Object.fromEntries($$('[data-status]', area).map((el) => [el.dataset.status, el])),
    pictureName: $('[data-picture-name]', area),
    perf: $('[data-perf]', area),
    perfNote: $('[data-perf-note]', area),
    photo: $('[data-photo]', area),
    video: $('[data-video]', area),
    mini: $('[data-mini]', area),
    graded: $('[data-graded]', area),
    levels: $$('[data-level]', area),
    strength: $('[data-strength]', area),
    strengthOut: $('[data-strength-out]', area),
    swatches: $('[data-swatches]', area),
    list: $('[data-presets]', area),
    rows: [],
    rowByKey: new Map(),
    marked: null,
    swatchText: null,
    bannerText: null,
    controls: $$('[data-path]', area).map((el) => ({
      el, path: el.dataset.path.split('.'), key: el.dataset.path,
      kind: el.type === 'checkbox' ? 'check' : el.type === 'range' ? 'slider' : 'choice',
      out: el.type === 'range' ? el.parentElement.querySelector('output') : null,
      unit: el.dataset.unit ?? '',
    })),
    tabs: $$('[data-tab]', area),
    panes: $$('[data-pane]', area),
    preview: $('[data-preview]', area),
  };
  wire(area);
}

function wire(area) {
  const click = (sel, fn) => $(sel, area).addEventListener('click', fn);
  click('[data-toggle]', () => send(go().PrismoToggle()));
  click('[data-reset]', () => send(go().PrismoReset(true)));
  for (const b of refs.levels) b.addEventListener('click', () => send(go().PrismoLevel(b.dataset.level)));
  click('[data-import]', () => send(go().PrismoImportPreset()));
  click('[data-open-presets]', () => send(go().PrismoOpenPresetFolder()));
  click('[data-reload]', () => send(go().PrismoReload()));
  click('[data-export]', () => go().PrismoExportLUT().then((path) => {
    if (typeof path === 'string' && path) toast('ส่งออก LUT แล้ว', 'ok');
  }, fail));
  click('[data-pick]', () => send(go().PrismoPickPicture()));
  click('[data-photo]', () => send(go().PrismoCapture('photo')));
  click('[data-video]', () => send(snap?.busy ? go().PrismoStopCapture() : go().PrismoCapture('video')));
  click('[data-mini]', () => send(go().PrismoMini()));
  click('[data-back]', () => send(go().PrismoBackToGame()));
  click('[data-open-captures]', () => send(go().PrismoOpenCaptureFolder()));
  refs.graded.addEventListener('change', (e) => send(go().PrismoAlreadyGraded(e.target.checked)));
  refs.perf.addEventListener('change', (e) => send(go().PrismoPerformance(e.target.value)));
  for (const a of $$('[data-action]', area)) a.addEventListener('click', () => send(go().PrismoAction(a.dataset.action)));

  refs.strength.addEventListener('input', () => {
    const value = refs.strength.valueAsNumber;
    refs.strengthOut.textContent = `${value}%`;
    clearTimeout(strengthTimer);
    strengthTimer = setTimeout(() => send(go().PrismoStrength(value)), STRENGTH_WAIT);
  });

  for (const c of refs.controls) {
    const changed = () => {
      const value = c.kind === 'slider' ? c.el.valueAsNumber : c.kind === 'check' ? c.el.checked : c.el.value;
      setPath(snap.scene, c.path, value);
      pendingEdits.set(c.key, value);
      showValue(c, value);
      scheduleScene();
      preview(false);
    };
    c.el.addEventListener(c.kind === 'slider' ? 'input' : 'change', changed);
  }

  for (const t of refs.tabs) {
    t.addEventListener('click', () => selectTab(t.dataset.tab));
    t.addEventListener('keydown', (e) => {
      const i = TABS.findIndex(([k]) => k === t.dataset.tab);
      const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
      if (!step) return;
      e.preventDefault();
      const next = TABS[(i + step + TABS.length) % TABS.length][0];
      selectTab(next);
      $(`[data-tab="${next}"]`, area).focus();
    });
  }

  wirePresets();
  wirePreview();
}

function selectTab(key) {
  tab = key;
  lastPreview = '';
  paint();
}

function scheduleScene() {
  clearTimeout(sceneTimer);
  sceneTimer = setTimeout(() => {
    if (!snap) return;
    const sent = new Map(pendingEdits);
    go().PrismoScene(snap.scene).then(() => {
      for (const [k, v] of sent) if (pendingEdits.get(k) === v) pendingEdits.delete(k);
    }, fail);
  }, SCENE_WAIT);
}

function getPath(obj, path) {
  let o = obj;
  for (const k of path) o = o?.[k];
  return o;
}

function setPath(obj, path, value) {
  let o = obj;
  for (const k of path.slice(0, -1)) {
    if (!isObject(o[k])) o[k] = {};
    o = o[k];
  }
  o[path[path.length - 1]] = value;
}

function showValue(c, value) {
  if (c.out) {
    const t = `${value}${c.unit}`;
    if (c.out.textContent !== t) c.out.textContent = t;
  }
}

function setText(el, value) {
  if (el.textContent !== value) {
    el.textContent = value;
    el.title = value;
  }
}

// Preset list: one card per preset; a press selects it. The list is one
// tab stop, arrows move between cards.
function wirePresets() {
  const list = refs.list;
  list.addEventListener('click', (e) => {
    const card = e.target.closest('[data-key]');
    if (!card) return;
    card.focus();
    send(go().PrismoSelect(card.dataset.key));
  });
  list.addEventListener('keydown', (e) => {
    const card = e.target.closest('[data-key]');
    if (!card) return;
    const cards = refs.rows.map((r) => r.el).filter(Boolean);
    const i = cards.indexOf(card);
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      send(go().PrismoSelect(card.dataset.key));
      return;
    }
    const top = cards[0]?.offsetTop;
    let columns = cards.findIndex((c) => c.offsetTop !== top);
    if (columns <= 0) columns = cards.length;
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns }[e.key];
    let next = -1;
    if (step) next = Math.max(0, Math.min(cards.length - 1, i + step));
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = cards.length - 1;
    if (next < 0) return;
    e.preventDefault();
    card.tabIndex = -1;
    cards[next].tabIndex = 0;
    cards[next].focus();
  });
}

function presetRow(p) {
  const desc = p.description || (p.special ? 'สี + เอฟเฟกต์' : 'ปรับสี');
  const chip = chipOf(p);
  return `<div class="card preset" role="option" tabindex="-1" aria-selected="false" data-key="${esc(p.key)}">`
    + `<span class="p-name">${esc(p.name)}</span><span class="p-desc">${esc(desc)}</span>`
    + (chip ? `<span class="chip chip-${chip[1]} p-chip">${chip[0]}</span>` : '') + '</div>';
}

function chipOf(p) {
  if (p.imported) return ['นำเข้า', 'info'];
  if (p.special) return ['KIVRA', 'ok'];
  return null;
}

// A rebuilt list draws its first cards at once and the rest a frame later,
// so the page shows without waiting for a long library.
const FIRST_ROWS = 60;
let restFrame = 0;

function attachRows(from) {
  const els = refs.list.children;
  for (let i = from; i < els.length && i < refs.rows.length; i++) refs.rows[i].el = els[i];
}

function paintPresets() {
  const presets = snap.presets;
  const keys = presets.map((p) => p.key).join('|');
  if (keys !== lastPresets) {
    lastPresets = keys;
    cancelAnimationFrame(restFrame);
    const rows = presets.map((p) => ({ el: null, p }));
    refs.rows = rows;
    refs.rowByKey = new Map(rows.map((r) => [r.p.key, r]));
    refs.marked = null;
    if (!rows.length) {
      refs.list.innerHTML = '<p class="muted empty">ยังไม่มี Prismo ในคลัง</p>';
    } else {
      refs.list.innerHTML = presets.slice(0, FIRST_ROWS).map(presetRow).join('');
      attachRows(0);
      rows[0].el.tabIndex = 0;
      if (rows.length > FIRST_ROWS) {
        // Two frames on: the first one draws the page with the first cards.
        const rest = () => {
          if (!refs || refs.rows !== rows) return;
          // Drawn from the rows' current data: renames since the rebuild included.
          refs.list.insertAdjacentHTML('beforeend', rows.slice(FIRST_ROWS).map((r) => presetRow(r.p)).join(''));
          attachRows(FIRST_ROWS);
          markSelected();
        };
        restFrame = requestAnimationFrame(() => { restFrame = requestAnimationFrame(rest); });
      }
    }
  } else {
    // Same cards: only a changed name, description or source is rewritten.
    for (let i = 0; i < presets.length; i++) {
      const row = refs.rows[i];
      const p = presets[i];
      const o = row.p;
      row.p = p;
      if (!row.el) continue;
      if (o.name !== p.name || o.description !== p.description || o.imported !== p.imported || o.special !== p.special) {
        const fresh = document.createElement('div');
        fresh.innerHTML = presetRow(p);
        const el = fresh.firstElementChild;
        el.tabIndex = row.el.tabIndex;
        el.setAttribute('aria-selected', row.el.getAttribute('aria-selected'));
        el.classList.toggle('selected', row.el.classList.contains('selected'));
        row.el.replaceWith(el);
        row.el = el;
      }
    }
  }
  markSelected();
}

function markSelected() {
  const chosen = refs.rowByKey.get(snap.selected);
  const target = chosen?.el ? chosen : null;
  if (target === refs.marked) return;
  if (refs.marked?.el) {
    refs.marked.el.classList.remove('selected');
    refs.marked.el.setAttribute('aria-selected', 'false');
  }
  if (target) {
    target.el.classList.add('selected');
    target.el.setAttribute('aria-selected', 'true');
    // The selected card is the list's tab stop, unless the keyboard is in the list.
    if (!refs.list.contains(document.activeElement)) {
      for (const r of refs.rows) if (r.el && r.el.tabIndex === 0) r.el.tabIndex = -1;
      target.el.tabIndex = 0;
    }
  }
  refs.marked = target;
}

function paint() {
  if (!root || !built || !snap || !refs) return;
  const s = snap;
  const focus = document.activeElement;

  // 1. Banner.
  const banner = s.platform ? '' : 'Prismo ใช้ได้บน Windows 10/11 เท่านั้น เครื่องนี้เปิดดูหน้าต่างๆ ได้อย่างเดียว';
  if (banner !== refs.bannerText) {
    refs.bannerText = banner;
    refs.banner.textContent = banner;
    refs.banner.hidden = !banner;
  }

  // 2. Badge.
  const [badgeText, badgeKind] = BADGES[s.badge] ?? [s.badge, ''];
  setText(refs.badge, badgeText);
  refs.badge.className = `chip${badgeKind ? ` chip-${badgeKind}` : ' chip-plain'}`;

  // 3. On/off.
  setText(refs.toggle.lastElementChild, s.toggle_label);
  refs.toggle.classList.toggle('on', s.active);
  refs.toggle.disabled = !s.platform;

  // The keys this system registered, where the snapshot names them.
  const keys = JSON.stringify(s.hotkeys ?? null);
  if (keys !== refs.hotkeyText) {
    refs.hotkeyText = keys;
    for (const kbd of root.querySelectorAll('[data-hotkey]')) {
      const named = s.hotkeys && typeof s.hotkeys[kbd.dataset.hotkey] === 'string' ? s.hotkeys[kbd.dataset.hotkey] : '';
      setText(kbd, named || HOTKEYS.find(([e]) => e === kbd.dataset.hotkey)[1]);
    }
    const reset = (s.hotkeys && s.hotkeys.reset) || 'Ctrl+Alt+F11';
    refs.reset?.setAttribute('title', `คืนสีและปิดเอฟเฟกต์ทั้งหมด (${reset})`);
  }

  // 4. Status lines.
  for (const [name, el] of Object.entries(refs.status)) setText(el, s[name]);
  setText(refs.pictureName, s.picture_name || 'ยังไม่ได้เลือกรูป');

  // 5. Profile.
  if (focus !== refs.perf) {
    ensureOption(refs.perf, s.perf);
    refs.perf.value = s.perf;
  }
  const profile = s.profiles.find((p) => p.name === s.perf);
  setText(refs.perfNote, profile ? `${profile.note} • คลิป ${profile.video_h}p ${profile.video_fps} FPS` : '');

  // 6, 7. Capture.
  const recording = s.busy && s.mode === 'video';
  setText(refs.video.lastElementChild, recording ? (s.stopping ? 'กำลังบันทึก…' : 'หยุดอัด') : 'อัดวิดีโอ');
  refs.video.classList.toggle('danger', recording);
  refs.video.disabled = !s.platform;
  refs.photo.disabled = !s.platform || s.busy;
  refs.mini.disabled = !s.mini_available;
  refs.graded.checked = s.already_graded;

  // 8. Levels and strength.
  for (const b of refs.levels) b.classList.toggle('primary', Number(b.dataset.value) === s.strength);
  if (focus !== refs.strength) {
    refs.strength.value = String(s.strength);
    setText(refs.strengthOut, `${s.strength}%`);
  }

  // 9. Swatches.
  const sw = JSON.stringify(s.swatches);
  if (sw !== refs.swatchText) {
    refs.swatchText = sw;
    refs.swatches.innerHTML = s.swatches.map(([a, b]) =>
      `<span class="swatch" aria-hidden="true"><i style="background:${a}"></i><i style="background:${b}"></i></span>`).join('')
      + '<span class="muted small-text">ก่อน / หลัง</span>';
  }

  // 10. Presets.
  paintPresets();

  // 11. Scene controls: a new revision reaches every control; otherwise the
  // one being edited keeps its value, and so does the page's copy.
  const newRev = s.rev !== lastRev;
  if (newRev) pendingEdits.clear();
  else for (const [k, v] of pendingEdits) setPath(s.scene, k.split('.'), v);
  for (const c of refs.controls) {
    if (!newRev && c.el === focus) {
      setPath(s.scene, c.path, c.kind === 'slider' ? c.el.valueAsNumber : c.kind === 'check' ? c.el.checked : c.el.value);
      continue;
    }
    const value = getPath(s.scene, c.path);
    if (c.kind === 'check') c.el.checked = value === true;
    else if (c.kind === 'slider') {
      if (c.el.value !== String(value)) c.el.value = String(value);
    } else {
      ensureOption(c.el, value);
      if (c.el.value !== value) c.el.value = value;
    }
    showValue(c, value);
  }
  lastRev = s.rev;

  // 12. Tabs.
  for (const t of refs.tabs) {
    const current = t.dataset.tab === tab;
    t.setAttribute('aria-selected', String(current));
    t.tabIndex = current ? 0 : -1;
  }
  for (const p of refs.panes) p.hidden = p.dataset.pane !== tab;

  // 13. Preview.
  preview(false);
}

// A choice always holds the value it shows, even one missing from the list.
function ensureOption(select, value) {
  if (typeof value !== 'string' || !value) return;
  for (const o of select.options) if (o.value === value) return;
  const o = document.createElement('option');
  o.value = value;
  o.textContent = value;
  select.append(o);
}

function preview(force) {
  if (!snap) return;
  const key = `${tab}\n${JSON.stringify(snap.scene)}\n${snap.picture_name}`;
  if (!force && key === lastPreview) return;
  lastPreview = key;
  clearTimeout(previewTimer);
  const fetch = () => {
    const img = refs && $(`[data-pane="${tab}"] [data-preview]`, root);
    if (!img) return;
    go().PrismoPicturePreview(PREVIEW_W, PREVIEW_H).then((url) => {
      if (typeof url === 'string' && url.startsWith('data:image/') && img.isConnected) img.src = url;
    }, () => {});
  };
  if (force) fetch();
  else previewTimer = setTimeout(fetch, PREVIEW_WAIT);
}

// Placing the picture: the pointer's place in the preview, scaled to
// 480 × 270, sent 30 ms after the last movement.
function wirePreview() {
  const img = refs.preview;
  let pressed = false;
  const place = (e) => {
    const r = img.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const x = Math.round((e.clientX - r.left) / r.width * PREVIEW_W);
    const y = Math.round((e.clientY - r.top) / r.height * PREVIEW_H);
    clearTimeout(placeTimer);
    placeTimer = setTimeout(() => {
      go().PrismoPictureAt(x, y, PREVIEW_W, PREVIEW_H).then(() => preview(true), fail);
    }, PLACE_WAIT);
  };
  img.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    pressed = true;
    try {
      img.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone: placing still works inside the box.
    }
    e.preventDefault();
    place(e);
  });
  img.addEventListener('pointermove', (e) => { if (pressed) place(e); });
  const release = (e) => {
    pressed = false;
    if (img.hasPointerCapture?.(e.pointerId)) img.releasePointerCapture(e.pointerId);
  };
  img.addEventListener('pointerup', release);
  img.addEventListener('pointercancel', release);
}
