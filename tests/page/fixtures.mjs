// Bridge answers and snapshots in the shape the program sends them.

export const PROFILES = [
  { name: 'Smooth', label: 'เล่นลื่น (Smooth)', note: 'สีและกรอบสด • เอฟเฟกต์หนักในไฟล์บันทึก', video_w: 960, video_h: 540, video_fps: 15 },
  { name: 'Balanced', label: 'สมดุล (Balanced)', note: 'เอฟเฟกต์สดความละเอียดต่ำ • อาจเห็นภาพหน่วง', video_w: 1280, video_h: 720, video_fps: 20 },
  { name: 'Studio', label: 'เต็มเอฟเฟกต์ (Studio)', note: 'แสดงเอฟเฟกต์สดมากขึ้น • ใช้ตอนจัดท่าถ่ายรูป', video_w: 1280, video_h: 720, video_fps: 20 },
];

export const OPTIONS = {
  layouts: ['Single', 'Mirror Duo', 'Duo 60/40', 'Triptych', 'Quad'],
  frames: ['None', 'White Lace', 'Dark Gothic', 'Neon Blue', 'Pink Pearl', 'Cinema', 'Photo Border'],
  tints: ['Neutral', 'Aqua', 'Blue', 'Lavender', 'Warm'],
  levels: [{ Name: 'Soft', Value: 45 }, { Name: 'Balanced', Value: 75 }, { Name: 'Strong', Value: 100 }],
  profiles: PROFILES,
};

export function scene() {
  return {
    rain: false, wet: false, reflection: false, strength: 55, amount: 45,
    picture: { width: 25, opacity: 100, x: 95, y: 5, visible: true },
    effects: { width: 100, height: 100, layout: 'Single', flip_x: false, flip_y: false, frame: 'None', thickness: 4, vignette: false, live: true },
    graphics: {
      reflection: 0, horizon: 48, ripple: 30, bloom: 0, blur: 0, clarity: 0, haze: 0, tint: 'Neutral',
      focus_x: 48, portrait: false, subject_y: 62, subject_width: 40, subject_height: 80, mirror_floor: false,
    },
  };
}

export function key(i) {
  return i.toString(16).padStart(64, '0');
}

export function presets(n) {
  return Array.from({ length: n }, (_, i) => ({
    key: key(i + 1),
    name: `พรีเซ็ต ${i + 1}`,
    description: i % 3 === 0 ? '' : `โทนสีสำหรับฉากที่ ${i + 1}`,
    imported: i % 5 === 1,
    special: i % 4 === 2,
  }));
}

export function snapshot(over = {}) {
  return {
    platform: true, badge: 'OFF', applied: false, active: false, testing: false, toggle_label: 'เปิด Prismo',
    status: 'พร้อมใช้งาน', capture_status: '', fx_status: 'พร้อมใช้งาน • บันทึกภาพได้', weather_status: 'ปิดเอฟเฟกต์ภาพแล้ว',
    key_status: 'ปุ่มลัดพร้อม', panel_key: true, strength: 75, selected: key(1), presets: presets(3),
    swatches: [['#263041', '#313d52'], ['#507d9e', '#5b8eb7'], ['#5e955d', '#69a770'], ['#ddb080', '#eac396'], ['#e6ebf2', '#f3ffff']],
    scene: scene(), rev: 1, picture_name: '', perf: 'Smooth', profiles: PROFILES, busy: false, mode: '', stopping: false,
    pending: false, mini_available: true, already_graded: false, capture_dir: '/home/nok/KIVRA SERVICE Captures',
    ...over,
  };
}

export const USER = { name: 'Nok', email: 'nok@example.com', app_disabled: false };
export const CONFIG = { store_name: 'Morvi Shop', google: true, contact: 'https://discord.invalid/kivra' };
export const INFO = { product: 'kivra-service', version: '1.0.0', server: 'https://store.invalid', build: 'KIVRAVER:1.0.0:END' };

// A signed-in start with the Prismo page's answers; over replaces entries.
export function online(over = {}) {
  return {
    Info: { value: INFO },
    Request: { value: CONFIG },
    Me: { value: USER },
    UpdateInfo: { value: null },
    PrismoState: { value: snapshot() },
    PrismoOptions: { value: OPTIONS },
    PrismoPicturePreview: { value: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' },
    ...over,
  };
}
