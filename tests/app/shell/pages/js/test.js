// The shell's test page: reports through the bridge what the tests look for
// and runs the steps the tests send as "do" events.
const token = Math.random().toString(36).slice(2);
const report = (name, value) => kivra.call('report', name, value);

const steps = {
  async echo(arg) { return kivra.call('echo', arg); },
  async reject() {
    try { await kivra.call('fail'); return 'resolved'; } catch (e) { return e; }
  },
  async concurrent() {
    const slow = kivra.call('slow');
    const fast = await kivra.call('fast');
    return { fast, slowStillPending: true, slow: await slow };
  },
  async tooBig() {
    try { await kivra.call('echo', 'x'.repeat(17 * 1024 * 1024)); return 'resolved'; } catch (e) { return String(e); }
  },
  async badName() {
    try { await kivra.call(42); return 'resolved'; } catch (e) { return String(e); }
  },
  async outside() {
    const out = {};
    try { await fetch('https://example.com/data.json'); out.fetch = 'loaded'; } catch (e) { out.fetch = 'refused'; }
    out.img = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = 'https://example.com/picture.png';
    });
    out.own = (await fetch('style.css')).headers.get('content-type');
    out.missing = (await fetch('nothing-here.js')).status;
    return out;
  },
  async token() { return token; },
  async roundtrip(n) {
    const times = [];
    for (let i = 0; i < n; ++i) {
      const t = performance.now();
      await kivra.call('echo', i);
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(n / 2)], p90: times[Math.floor(n * 0.9)] };
  },
  async clickBlank() { document.getElementById('web-blank').click(); return token; },
  async clickHere() { document.getElementById('web-here').click(); return token; },
  async navigate() { setTimeout(() => { location.href = 'https://example.org/navigated'; }, 0); return token; },
  async windowOpen() { return String(window.open('https://example.org/opened')); },
  async replaceBridge() {
    try { window.kivra = null; } catch (e) { /* strict mode would throw */ }
    return typeof window.kivra.call;
  },
};

kivra.on('do', async ({ step, arg }) => {
  let result;
  try { result = await steps[step](arg); } catch (e) { result = 'error: ' + String(e); }
  report(step, result);
});

document.getElementById('state').textContent = 'พร้อม';
report('loaded', { title: document.title, token });
