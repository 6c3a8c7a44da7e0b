// The Prismo page: painting the snapshot, every control's call, the send
// delays, the focus and revision rules, the preset list and bad input.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, openPage } from './harness.mjs';
import { online, snapshot, presets, scene, key, PROFILES } from './fixtures.mjs';

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

async function settle(kit) {
  await kit.run(0);
  await kit.page.evaluate(() => Promise.resolve());
}

async function prismo(over = {}, options = {}) {
  const kit = await openPage(browser, online(over), options);
  await kit.page.waitForSelector('.p-grid');
  await settle(kit);
  await kit.clear();
  return kit;
}

async function withPage(over, fn) {
  const kit = await prismo(over);
  try {
    await fn(kit, kit.page);
    assert.deepEqual(kit.problems.errors, []);
  } finally {
    await kit.close();
  }
}

// Moves a slider the way a drag does: focus, then input events.
function slide(page, selector, value) {
  return page.$eval(selector, (el, v) => {
    el.focus();
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

const text = (page, sel) => page.textContent(sel);

describe('painting the snapshot', () => {
  const badges = [
    ['OFF', 'ปิดอยู่', 'chip-plain'],
    ['ON', 'เปิดอยู่', 'chip-ok'],
    ['TEST', 'ทดลอง', 'chip-warn'],
    ['WAITING', 'รอ Roblox', 'chip-info'],
    ['RESTORE', 'กำลังคืนสี', 'chip-warn'],
    ['SOMETHING', 'SOMETHING', 'chip-plain'],
  ];
  test('badges', () => withPage({}, async (kit, page) => {
    for (const [badge, shown, cls] of badges) {
      await kit.emit('prismo', snapshot({ badge }));
      assert.equal(await text(page, '[data-badge]'), shown);
      assert.equal(await page.getAttribute('[data-badge]', 'class'), `chip ${cls}`, badge);
    }
  }));

  test('on/off button, banner and disabled buttons follow platform, active and busy', () => withPage({}, async (kit, page) => {
    const state = () => page.evaluate(() => ({
      banner: document.querySelector('[data-banner]').hidden ? '' : document.querySelector('[data-banner]').textContent,
      toggle: document.querySelector('[data-toggle]').disabled,
      on: document.querySelector('[data-toggle]').classList.contains('on'),
      label: document.querySelector('[data-toggle]').textContent,
      photo: document.querySelector('[data-photo]').disabled,
      video: document.querySelector('[data-video]').disabled,
      videoText: document.querySelector('[data-video]').textContent,
      red: document.querySelector('[data-video]').classList.contains('danger'),
      mini: document.querySelector('[data-mini]').disabled,
    }));
    const warn = 'Prismo ใช้ได้บน Windows 10/11 เท่านั้น เครื่องนี้เปิดดูหน้าต่างๆ ได้อย่างเดียว';
    const cases = [
      [{}, { banner: '', toggle: false, on: false, label: 'เปิด Prismo', photo: false, video: false, videoText: 'อัดวิดีโอ', red: false, mini: false }],
      [{ platform: false, mini_available: false }, { banner: warn, toggle: true, on: false, label: 'เปิด Prismo', photo: true, video: true, videoText: 'อัดวิดีโอ', red: false, mini: true }],
      [{ active: true, toggle_label: 'ปิด Prismo' }, { banner: '', toggle: false, on: true, label: 'ปิด Prismo', photo: false, video: false, videoText: 'อัดวิดีโอ', red: false, mini: false }],
      [{ busy: true, mode: 'video' }, { banner: '', toggle: false, on: false, label: 'เปิด Prismo', photo: true, video: false, videoText: 'หยุดอัด', red: true, mini: false }],
      [{ busy: true, mode: 'video', stopping: true }, { banner: '', toggle: false, on: false, label: 'เปิด Prismo', photo: true, video: false, videoText: 'กำลังบันทึก…', red: true, mini: false }],
      [{ busy: true, mode: 'photo' }, { banner: '', toggle: false, on: false, label: 'เปิด Prismo', photo: true, video: false, videoText: 'อัดวิดีโอ', red: false, mini: false }],
      [{ busy: false, mode: 'video' }, { banner: '', toggle: false, on: false, label: 'เปิด Prismo', photo: false, video: false, videoText: 'อัดวิดีโอ', red: false, mini: false }],
    ];
    for (const [over, want] of cases) {
      await kit.emit('prismo', snapshot(over));
      assert.deepEqual(await state(), want, JSON.stringify(over));
    }
  }));

  test('status lines, picture name, profile note, levels and swatches', () => withPage({}, async (kit, page) => {
    await kit.emit('prismo', snapshot({
      status: 'S', key_status: 'K', capture_status: 'C', fx_status: 'F', weather_status: 'W',
      picture_name: 'cat.png', perf: 'Balanced', strength: 45,
    }));
    for (const [name, want] of [['status', 'S'], ['key_status', 'K'], ['capture_status', 'C'], ['fx_status', 'F'], ['weather_status', 'W']]) {
      assert.equal(await text(page, `[data-status="${name}"]`), want);
    }
    assert.equal(await text(page, '[data-picture-name]'), 'cat.png');
    assert.equal(await text(page, '[data-perf-note]'), 'เอฟเฟกต์สดความละเอียดต่ำ • อาจเห็นภาพหน่วง • คลิป 720p 20 FPS');
    assert.equal(await page.inputValue('[data-perf]'), 'Balanced');
    assert.deepEqual(await page.$$eval('[data-level].primary', (els) => els.map((e) => e.textContent)), ['Soft']);
    assert.equal(await page.inputValue('[data-strength]'), '45');
    assert.equal(await text(page, '[data-strength-out]'), '45%');
    assert.equal(await page.locator('.swatch').count(), 5);
    assert.equal(await page.getAttribute('.swatch i:nth-child(2)', 'style'), 'background:#313d52');

    await kit.emit('prismo', snapshot({ picture_name: '', perf: 'Ultra', strength: 60 }));
    assert.equal(await text(page, '[data-picture-name]'), 'ยังไม่ได้เลือกรูป');
    assert.equal(await text(page, '[data-perf-note]'), '');
    assert.equal(await page.locator('[data-level].primary').count(), 0);
  }));

  test('the key list shows the keys the system registered', () => withPage({}, async (kit, page) => {
    const keys = () => page.$$eval('[data-hotkey]', (els) => els.map((e) => `${e.dataset.hotkey}=${e.textContent}`));
    assert.deepEqual(await keys(), ['panel=Ctrl+Alt+F8', 'toggle=Ctrl+Alt+F9', 'level=Ctrl+Alt+F10', 'reset=Ctrl+Alt+F11',
      'photo=Ctrl+Alt+F6', 'video=Ctrl+Alt+F7']);
    await kit.emit('prismo', snapshot({ hotkeys: { toggle: 'Ctrl+Alt+Shift+F9', reset: 'Ctrl+Alt+Shift+F11', photo: 7 } }));
    assert.deepEqual(await keys(), ['panel=Ctrl+Alt+F8', 'toggle=Ctrl+Alt+Shift+F9', 'level=Ctrl+Alt+F10',
      'reset=Ctrl+Alt+Shift+F11', 'photo=Ctrl+Alt+F6', 'video=Ctrl+Alt+F7']);
    assert.equal(await page.getAttribute('[data-reset]', 'title'), 'คืนสีและปิดเอฟเฟกต์ทั้งหมด (Ctrl+Alt+Shift+F11)');
  }));

  test('scene controls show the scene with their units', () => withPage({}, async (kit, page) => {
    const s = scene();
    s.rain = true;
    s.effects.layout = 'Quad';
    s.effects.thickness = 7;
    s.graphics.tint = 'Warm';
    s.picture.width = 40;
    await kit.emit('prismo', snapshot({ scene: s, rev: 2 }));
    assert.equal(await page.isChecked('[data-path="rain"]'), true);
    assert.equal(await page.inputValue('[data-path="effects.layout"]'), 'Quad');
    assert.equal(await page.inputValue('[data-path="graphics.tint"]'), 'Warm');
    assert.equal(await page.inputValue('[data-path="picture.width"]'), '40');
    assert.equal(await text(page, '#c-picture-width + output'), '40%');
    assert.equal(await text(page, '#c-effects-thickness + output'), '7');
  }));
});

describe('calls of the controls', () => {
  const clicks = [
    ['[data-toggle]', 'PrismoToggle', []],
    ['[data-reset]', 'PrismoReset', [true]],
    ['[data-level="Strong"]', 'PrismoLevel', ['Strong']],
    ['[data-import]', 'PrismoImportPreset', []],
    ['[data-open-presets]', 'PrismoOpenPresetFolder', []],
    ['[data-reload]', 'PrismoReload', []],
    ['[data-export]', 'PrismoExportLUT', []],
    ['[data-photo]', 'PrismoCapture', ['photo']],
    ['[data-video]', 'PrismoCapture', ['video']],
    ['[data-mini]', 'PrismoMini', []],
    ['[data-back]', 'PrismoBackToGame', []],
    ['[data-open-captures]', 'PrismoOpenCaptureFolder', []],
    ['[data-graded]', 'PrismoAlreadyGraded', [true]],
    ['.preset:nth-child(2)', 'PrismoSelect', [key(2)]],
  ];
  test('each button calls its operation', () => withPage({}, async (kit, page) => {
    for (const [sel, name, args] of clicks) {
      await kit.clear();
      await page.click(sel);
      await settle(kit);
      assert.deepEqual(await kit.calls(), [{ name, args }], sel);
    }
  }));

  const actionTabs = {
    weather: ['weather:Clear', 'weather:Rainy', 'weather:Storm'],
    picture: ['picture:reset', 'picture:remove'],
    effects: ['fx:Normal', 'fx:Slim', 'fx:Duo', 'fx:Cinema'],
    graphics: ['graphics:reapply'],
    portrait: ['portrait:reset'],
  };
  test('action buttons, the picture button and the profile choice', () => withPage({}, async (kit, page) => {
    for (const [tab, names] of Object.entries(actionTabs)) {
      await page.click(`[data-tab="${tab}"]`);
      for (const n of names) {
        await kit.clear();
        await page.click(`[data-action="${n}"]`);
        await settle(kit);
        assert.deepEqual((await kit.calls()).filter((c) => c.name !== 'PrismoPicturePreview'), [{ name: 'PrismoAction', args: [n] }]);
      }
    }
    await page.click('[data-tab="picture"]');
    await kit.clear();
    await page.click('[data-pick]');
    assert.deepEqual(await kit.calls('PrismoPickPicture'), [{ name: 'PrismoPickPicture', args: [] }]);
    await page.selectOption('[data-perf]', 'Studio');
    assert.deepEqual(await kit.calls('PrismoPerformance'), [{ name: 'PrismoPerformance', args: ['Studio'] }]);
  }));

  test('while recording, the video button stops the capture', () => withPage({ PrismoState: { value: snapshot({ busy: true, mode: 'video' }) } }, async (kit, page) => {
    await page.click('[data-video]');
    await settle(kit);
    assert.deepEqual(await kit.names(), ['PrismoStopCapture']);
  }));

  test('LUT export: a path gives the ok toast, a cancelled dialog nothing', async () => {
    for (const [answer, toasts] of [[{ value: '/home/nok/KIVRA-SERVICE.cube' }, ['ส่งออก LUT แล้ว']], [{ value: '' }, []]]) {
      await withPage({ PrismoExportLUT: answer }, async (kit, page) => {
        await page.click('[data-export]');
        await settle(kit);
        assert.deepEqual((await kit.toasts()).map((t) => t.text), toasts);
      });
    }
  });

  test('a rejected call shows its text; a call that never answers leaves the page usable', () => withPage({
    PrismoToggle: { error: 'ยืนยันการทดลอง Prismo ก่อนบันทึก' },
    PrismoCapture: { never: true },
  }, async (kit, page) => {
    await page.click('[data-toggle]');
    await settle(kit);
    assert.deepEqual((await kit.toasts()).map((t) => t.text), ['ยืนยันการทดลอง Prismo ก่อนบันทึก']);
    await page.click('[data-photo]');
    await page.click('[data-photo]');
    await page.click('[data-mini]');
    assert.deepEqual(await kit.names(), ['PrismoToggle', 'PrismoCapture', 'PrismoCapture', 'PrismoMini']);
    await kit.emit('prismo', snapshot({ status: 'ยังทำงาน' }));
    assert.equal(await text(page, '[data-status="status"]'), 'ยังทำงาน');
  }));
});

describe('send delays', () => {
  test('strength: a burst of moves sends one call, 40 ms after the last', () => withPage({}, async (kit, page) => {
    for (const v of [10, 20, 30, 44]) {
      await slide(page, '[data-strength]', v);
      assert.equal(await text(page, '[data-strength-out]'), `${v}%`);
      await kit.run(30);
    }
    await kit.run(9);
    assert.deepEqual(await kit.calls('PrismoStrength'), []);
    await kit.run(1);
    assert.deepEqual(await kit.calls('PrismoStrength'), [{ name: 'PrismoStrength', args: [44] }]);
  }));

  test('scene: sliders, checks and choices send the whole scene once, 60 ms after the last change', () => withPage({}, async (kit, page) => {
    await page.click('[data-tab="effects"]');
    await slide(page, '[data-path="effects.width"]', 120);
    await kit.run(50);
    await page.check('[data-path="effects.flip_x"]');
    await kit.run(50);
    await page.selectOption('[data-path="effects.frame"]', 'Cinema');
    assert.equal(await text(page, '#c-effects-width + output'), '120%');
    await kit.run(59);
    assert.deepEqual(await kit.calls('PrismoScene'), []);
    await kit.run(1);
    const sent = await kit.calls('PrismoScene');
    assert.equal(sent.length, 1);
    const want = scene();
    want.effects.width = 120;
    want.effects.flip_x = true;
    want.effects.frame = 'Cinema';
    assert.deepEqual(sent[0].args, [want]);
  }));

  test('picture placement: one call 30 ms after the last move, then the preview at once', () => withPage({}, async (kit, page) => {
    await page.click('[data-tab="picture"]');
    await kit.run(200);
    await kit.clear();
    const box = await page.locator('[data-preview]').boundingBox();
    // Pointer events as the browser sends them while the button is held;
    // the captured pointer keeps placing outside the box.
    const pointer = (type, fx, fy) => page.$eval('[data-preview]', (el, [t, x, y]) => {
      el.dispatchEvent(new PointerEvent(t, { bubbles: true, button: 0, buttons: 1, pointerId: 1, clientX: x, clientY: y }));
    }, [type, box.x + box.width * fx, box.y + box.height * fy]);
    await pointer('pointerdown', 0.1, 0.1);
    for (const f of [0.2, 0.3, 0.4, 0.5]) {
      await pointer('pointermove', f, f);
      await kit.run(20);
    }
    await pointer('pointermove', 1 + 40 / box.width, 0.5);
    await pointer('pointerup', 1 + 40 / box.width, 0.5);
    await pointer('pointermove', 0.9, 0.9);
    await kit.run(29);
    assert.deepEqual(await kit.calls('PrismoPictureAt'), []);
    await kit.run(1);
    const placed = await kit.calls('PrismoPictureAt');
    assert.equal(placed.length, 1);
    const [x, y, w, h] = placed[0].args;
    assert.deepEqual([w, h], [480, 270]);
    assert.ok(Math.abs(x - Math.round((40 + box.width) / box.width * 480)) <= 1, `x ${x}`);
    assert.ok(Math.abs(y - 135) <= 1, `y ${y}`);
    await settle(kit);
    assert.deepEqual(await kit.calls('PrismoPicturePreview'), [{ name: 'PrismoPicturePreview', args: [480, 270] }]);
  }));

  test('preview: asked for 120 ms after a change, on the picture tab only, and only when something changed', () => withPage({}, async (kit, page) => {
    await page.click('[data-tab="picture"]');
    await kit.run(119);
    assert.equal((await kit.calls('PrismoPicturePreview')).length, 0);
    await kit.run(1);
    assert.equal((await kit.calls('PrismoPicturePreview')).length, 1);
    await settle(kit);
    assert.match(await page.getAttribute('[data-preview]', 'src'), /^data:image\/png;base64,/);
    // The same snapshot again: nothing new to draw.
    await kit.emit('prismo', snapshot());
    await kit.run(500);
    assert.equal((await kit.calls('PrismoPicturePreview')).length, 1);
    // A scene change: one more.
    await slide(page, '[data-path="picture.opacity"]', 40);
    await slide(page, '[data-path="picture.opacity"]', 35);
    await kit.run(500);
    assert.equal((await kit.calls('PrismoPicturePreview')).length, 2);
    // Other tabs have no preview.
    await page.click('[data-tab="weather"]');
    await kit.clear();
    await slide(page, '[data-path="strength"]', 80);
    await kit.run(500);
    assert.equal((await kit.calls('PrismoPicturePreview')).length, 0);
  }));

  test('a failing preview is ignored', () => withPage({ PrismoPicturePreview: { error: 'x' } }, async (kit, page) => {
    await page.click('[data-tab="picture"]');
    await kit.run(200);
    await settle(kit);
    assert.deepEqual(await kit.toasts(), []);
  }));
});

describe('focus and revision rules', () => {
  test('a control being edited keeps its value; a new revision reaches every control', () => withPage({}, async (kit, page) => {
    await page.click('[data-tab="picture"]');
    await slide(page, '[data-path="picture.opacity"]', 30);
    const s = scene();
    s.picture.opacity = 100;
    s.picture.width = 60;
    await kit.emit('prismo', snapshot({ scene: s, rev: 1 }));
    assert.equal(await page.inputValue('[data-path="picture.opacity"]'), '30');
    assert.equal(await page.inputValue('[data-path="picture.width"]'), '60');
    // The scene sent after the edit still holds the edit.
    await kit.run(60);
    const [sent] = await kit.calls('PrismoScene');
    assert.equal(sent.args[0].picture.opacity, 30);
    assert.equal(sent.args[0].picture.width, 60);
    // The send was answered; a late snapshot still carrying the old value
    // leaves the slider in the user's hand alone.
    await settle(kit);
    await kit.emit('prismo', snapshot({ scene: s, rev: 1 }));
    assert.equal(await page.inputValue('[data-path="picture.opacity"]'), '30');

    const engine = scene();
    engine.picture.opacity = 80;
    await kit.emit('prismo', snapshot({ scene: engine, rev: 2 }));
    assert.equal(await page.inputValue('[data-path="picture.opacity"]'), '80');
    assert.equal(await text(page, '#c-picture-opacity + output'), '80%');
  }));

  test('an echo of an older scene does not undo an edit waiting to be sent', () => withPage({}, async (kit, page) => {
    await page.click('[data-tab="weather"]');
    await page.check('[data-path="rain"]');
    await page.focus('[data-tab="weather"]');
    await kit.emit('prismo', snapshot({ status: 'tick' }));
    assert.equal(await page.isChecked('[data-path="rain"]'), true);
    await kit.run(60);
    const sent = await kit.calls('PrismoScene');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].args[0].rain, true);
  }));

  test('the strength slider and the profile choice are not overwritten while focused', () => withPage({}, async (kit, page) => {
    await slide(page, '[data-strength]', 20);
    await kit.emit('prismo', snapshot({ strength: 75 }));
    assert.equal(await page.inputValue('[data-strength]'), '20');
    await page.focus('[data-perf]');
    await kit.emit('prismo', snapshot({ perf: 'Studio' }));
    assert.equal(await page.inputValue('[data-perf]'), 'Smooth');
    await page.focus('[data-toggle]');
    await kit.emit('prismo', snapshot({ perf: 'Studio', strength: 75 }));
    assert.equal(await page.inputValue('[data-perf]'), 'Studio');
    assert.equal(await page.inputValue('[data-strength]'), '75');
  }));
});

describe('preset list', () => {
  test('500 presets: cards, texts, chips; unchanged keys keep every row', () => withPage({}, async (kit, page) => {
    const list = presets(500);
    await kit.emit('prismo', snapshot({ presets: list, selected: key(70) }));
    // The first cards come at once, the rest a frame after the first.
    assert.equal(await page.locator('.preset').count(), 60);
    await kit.run(40);
    assert.equal(await page.locator('.preset').count(), 500);
    const rows = await page.$$eval('.preset', (els) => els.slice(0, 4).map((e) => [e.querySelector('.p-name').textContent, e.querySelector('.p-desc').textContent, e.querySelector('.p-chip')?.textContent ?? null]));
    assert.deepEqual(rows, [
      ['พรีเซ็ต 1', 'ปรับสี', null],
      ['พรีเซ็ต 2', 'โทนสีสำหรับฉากที่ 2', 'นำเข้า'],
      ['พรีเซ็ต 3', 'โทนสีสำหรับฉากที่ 3', 'KIVRA'],
      ['พรีเซ็ต 4', 'ปรับสี', null],
    ]);
    const special = list.findIndex((p) => p.special && !p.description && !p.imported);
    assert.equal(await page.textContent(`.preset:nth-child(${special + 1}) .p-desc`), 'สี + เอฟเฟกต์');
    assert.deepEqual(await page.$$eval('.preset.selected', (els) => els.map((e) => e.dataset.key)), [key(70)]);

    await page.$$eval('.preset', (els) => els.forEach((e) => { e.__row = true; }));
    const renamed = presets(500);
    renamed[9].name = 'ชื่อใหม่';
    await kit.emit('prismo', snapshot({ presets: renamed, selected: key(300), status: 'changed' }));
    const kept = await page.$$eval('.preset', (els) => els.map((e) => !!e.__row));
    assert.equal(kept.filter((k) => !k).length, 1, 'only the renamed row is new');
    assert.equal(kept[9], false);
    assert.equal(await page.textContent('.preset:nth-child(10) .p-name'), 'ชื่อใหม่');
    assert.deepEqual(await page.$$eval('.preset.selected', (els) => els.map((e) => e.dataset.key)), [key(300)]);

    await kit.emit('prismo', snapshot({ presets: renamed.slice(1), selected: key(300) }));
    await kit.run(40);
    assert.equal(await page.locator('.preset').count(), 499);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.preset')].some((e) => e.__row)), false);
    assert.deepEqual(await page.$$eval('.preset.selected', (els) => els.map((e) => e.dataset.key)), [key(300)]);
  }));

  test('a rename between a rebuild and its second frame is drawn', () => withPage({}, async (kit, page) => {
    await kit.emit('prismo', snapshot({ presets: presets(200), selected: key(150) }));
    const renamed = presets(200);
    renamed[149].name = 'เปลี่ยนชื่อ';
    await kit.emit('prismo', snapshot({ presets: renamed, selected: key(150) }));
    await kit.run(40);
    assert.equal(await page.textContent('.preset:nth-child(150) .p-name'), 'เปลี่ยนชื่อ');
    assert.deepEqual(await page.$$eval('.preset.selected', (els) => els.map((e) => e.dataset.key)), [key(150)]);
  }));

  test('keyboard: the list is one tab stop, arrows move, Enter selects', () => withPage({}, async (kit, page) => {
    await page.focus('.preset[tabindex="0"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), key(1));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    await page.keyboard.press(' ');
    await settle(kit);
    assert.deepEqual((await kit.calls('PrismoSelect')).map((c) => c.args), [[key(2)], [key(3)]]);
    assert.equal(await page.locator('.preset[tabindex="0"]').count(), 1);
  }));

  test('an empty library', () => withPage({ PrismoState: { value: snapshot({ presets: [], selected: '' }) } }, async (kit, page) => {
    assert.equal(await page.locator('.preset').count(), 0);
    assert.equal(await text(page, '.presets .empty'), 'ยังไม่มี Prismo ในคลัง');
  }));
});

test('coming back to the page shows the stored state at once, then the engine\'s answer', async () => {
  const kit = await openPage(browser, online({ Me: { seq: [{ value: { name: 'Nok', email: 'n@example.com' } }] }, GoogleLogin: { value: { name: 'Nok', email: 'n@example.com' } } }));
  try {
    await kit.page.waitForSelector('.p-grid');
    await kit.page.click('[data-logout]');
    await kit.page.waitForSelector('.auth-card');
    await kit.emit('prismo', snapshot({ busy: true, mode: 'video', capture_status: '● REC — กดปุ่มหยุดอัด หรือ Ctrl+Alt+F7' }));
    await kit.set('PrismoState', { hold: true });
    await kit.page.click('[data-google]');
    await kit.page.waitForSelector('.p-grid');
    assert.equal(await kit.page.textContent('[data-video]'), 'หยุดอัด');
    assert.equal(await kit.page.textContent('[data-status="capture_status"]'), '● REC — กดปุ่มหยุดอัด หรือ Ctrl+Alt+F7');
    await kit.resolve('PrismoState', snapshot({ capture_status: 'บันทึกแล้ว: KIVRA_x.mp4', mode: 'video' }));
    await settle(kit);
    assert.equal(await kit.page.textContent('[data-video]'), 'อัดวิดีโอ');
    assert.equal(await kit.page.textContent('[data-status="capture_status"]'), 'บันทึกแล้ว: KIVRA_x.mp4');
    assert.deepEqual(kit.problems.errors, []);
  } finally {
    await kit.close();
  }
});

describe('bad input', () => {
  test('snapshots missing fields, with unknown fields or of the wrong type', () => withPage({}, async (kit, page) => {
    for (const bad of [{}, { badge: 5, presets: 'x', scene: null, swatches: [['red', 'blue'], 3], profiles: {} }, null, 'prismo', 42, [1, 2]]) {
      await kit.emit('prismo', bad);
    }
    assert.equal(await text(page, '[data-badge]'), 'ปิดอยู่');
    assert.equal(await page.locator('.swatch').count(), 0);
    assert.equal(await page.inputValue('[data-path="effects.width"]'), '100');
    await kit.emit('prismo', JSON.stringify(snapshot({ status: 'เป็นข้อความ JSON' })));
    assert.equal(await text(page, '[data-status="status"]'), 'เป็นข้อความ JSON');
    await kit.emit('prismo', '{broken');
    await kit.emit('prismo', snapshot({ extra_field: { deep: [1] }, scene: { ...scene(), future: 7 } }));
    assert.equal(await page.locator('.preset').count(), 3);
    // Unknown scene keys go back to the engine untouched.
    await page.click('[data-tab="weather"]');
    await page.check('[data-path="wet"]');
    await kit.run(60);
    const [sent] = await kit.calls('PrismoScene');
    assert.equal(sent.args[0].future, 7);
    assert.equal(sent.args[0].wet, true);
  }));

  test('a 10,000-character status line stays inside its panel', () => withPage({}, async (kit, page) => {
    const long = 'ก'.repeat(5000) + 'x'.repeat(5000);
    await kit.emit('prismo', snapshot({ status: long }));
    assert.equal((await text(page, '[data-status="status"]')).length, 10000);
    const fits = await page.evaluate(() => {
      const line = document.querySelector('[data-status="status"]').getBoundingClientRect();
      const panel = document.querySelector('[data-status="status"]').closest('.panel').getBoundingClientRect();
      return line.height < 120 && line.right <= panel.right && document.documentElement.scrollWidth <= innerWidth;
    });
    assert.equal(fits, true);
  }));

  test('PrismoState failing: the error with a retry that draws the page', async () => {
    const kit = await openPage(browser, online({ PrismoState: { seq: [{ error: 'เครื่องยนต์หยุดแล้ว' }, { value: snapshot() }] } }));
    try {
      await kit.page.waitForSelector('.page-error');
      assert.equal(await kit.page.textContent('.page-error p'), 'เครื่องยนต์หยุดแล้ว');
      await kit.page.click('.page-error [data-retry]');
      await kit.page.waitForSelector('.p-grid');
      assert.equal(await kit.page.locator('.preset').count(), 3);
    } finally {
      await kit.close();
    }
  });

  test('PrismoState never answering: an event builds the page; without one the error shows', async () => {
    const kit = await openPage(browser, online({ PrismoState: { never: true } }));
    try {
      await kit.page.waitForSelector('.prismo .loader');
      await kit.emit('prismo', snapshot({ status: 'จากเหตุการณ์' }));
      await kit.run(8000);
      await kit.page.waitForSelector('.p-grid');
      assert.equal(await kit.page.textContent('[data-status="status"]'), 'จากเหตุการณ์');
    } finally {
      await kit.close();
    }
    const none = await openPage(browser, online({ PrismoState: { never: true } }));
    try {
      await none.page.waitForSelector('.prismo .loader');
      await none.run(8000);
      await none.page.waitForSelector('.page-error');
      assert.ok((await none.page.textContent('.page-error p')).length > 0);
      // The shell around it still works.
      await none.page.click('[data-logout]');
      await none.page.waitForSelector('.auth-card');
    } finally {
      await none.close();
    }
  });

  test('PrismoOptions failing or never answering: the page is drawn with the snapshot\'s lists', async () => {
    for (const answer of [{ error: 'x' }, { never: true }, { value: 'wrong' }]) {
      const kit = await openPage(browser, online({ PrismoOptions: answer, PrismoState: { value: snapshot({ perf: 'Studio' }) } }));
      try {
        await kit.run(4000);
        await kit.page.waitForSelector('.p-grid');
        assert.equal(await kit.page.inputValue('[data-perf]'), 'Studio');
        assert.deepEqual(await kit.page.$$eval('[data-perf] option', (o) => o.map((e) => e.value)), PROFILES.map((p) => p.name));
        assert.equal(await kit.page.inputValue('[data-path="effects.layout"]'), 'Single');
        assert.deepEqual(kit.problems.errors, []);
      } finally {
        await kit.close();
      }
    }
  });
});
