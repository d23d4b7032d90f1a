// Headless Chromium over the DevTools protocol, for the page's tests and its benchmark: pages
// that are clicked like a player would (a move, then a press and a release), read through the
// game's probe, and shot as PNG.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');

function chromiumPath() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* next */ }
    }
  }
  throw new Error('no chromium on PATH (install the chromium package, or set QV_CHROMIUM)');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Browser {
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
      '--autoplay-policy=user-gesture-required', `--user-data-dir=${profile}`, '--remote-debugging-port=0',
      '--remote-debugging-address=127.0.0.1'];
    // Chromium's sandbox refuses to start as root; anyone else keeps it.
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    args.push('about:blank');
    // A process group of its own, so that its helper processes go with it.
    const proc = spawn(chromiumPath(), args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    // Also when a test run ends on an error.
    process.on('exit', () => {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch (e) { /* already gone */ }
    });
    const url = await new Promise((resolve, reject) => {
      let err = '';
      const timer = setTimeout(() => reject(new Error('chromium did not start:\n' + err)), 30000);
      proc.stderr.on('data', (d) => {
        err += d;
        const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      proc.on('exit', (code) => reject(new Error(`chromium exited (${code}):\n${err}`)));
    });
    const b = new Browser(proc, profile);
    await b.connect(url);
    return b;
  }

  constructor(proc, profile) {
    this.proc = proc;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
  }

  connect(url) {
    this.ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    this.ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve, reject, method } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(`${method}: ${msg.error.message}`));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    });
    return new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
  }

  send(method, params = {}, sessionId) {
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify(msg));
    });
  }

  // A new tab of the given size; `context` keeps its storage apart from the other tabs'.
  async newPage({ width = 1280, height = 720, isolated = false } = {}) {
    let browserContextId;
    if (isolated) ({ browserContextId } = await this.send('Target.createBrowserContext'));
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank', browserContextId });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId, targetId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), sleep(3000)]);
    } catch (e) { /* already gone */ }
    const gone = new Promise((r) => (this.proc.exitCode !== null ? r() : this.proc.once('exit', r)));
    try {
      process.kill(-this.proc.pid, 'SIGKILL');
    } catch (e) { /* already gone */ }
    await gone;
    // Its helper processes may still write there for a moment.
    for (let i = 0; i < 20; i++) {
      try {
        fs.rmSync(this.profile, { recursive: true, force: true });
        break;
      } catch (e) {
        await sleep(100);
      }
    }
  }
}

class Page {
  constructor(browser, sessionId, targetId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.console = [];
    browser.listeners.push((msg) => {
      if (msg.sessionId !== sessionId) return;
      if (msg.method === 'Runtime.consoleAPICalled') {
        this.console.push(msg.params.args.map((a) => a.value !== undefined ? String(a.value) : a.description || '').join(' '));
      } else if (msg.method === 'Runtime.exceptionThrown') {
        this.console.push('exception: ' + JSON.stringify(msg.params.exceptionDetails.exception?.description || msg.params.exceptionDetails.text));
      }
    });
  }

  send(method, params) { return this.browser.send(method, params, this.sessionId); }

  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page: ${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
    return r.result.value;
  }

  async goto(url) {
    await this.send('Page.navigate', { url });
  }

  // Returns once the new page is up: the old one still answers for a moment after the call.
  async reload() {
    await this.eval('window.qvBeforeReload = true');
    await this.send('Page.reload', { ignoreCache: true });
    await this.waitFor('!window.qvBeforeReload && typeof Module !== "undefined" && Module.qvFirstFrame !== undefined',
      'the reloaded page\'s first frame', 30000);
  }

  // Waits until EXPRESSION is true in the page; the error says what was awaited.
  async waitFor(expression, what, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        if (await this.eval(expression)) return;
      } catch (e) {
        last = e;
      }
      await sleep(50);
    }
    throw new Error(`timed out waiting for ${what}${last ? ' (' + last.message + ')' : ''}\n` + this.console.slice(-15).join('\n'));
  }

  // The game is up once its first picture is on the screen.
  async waitForGame(timeoutMs = 30000) {
    await this.waitFor('Module.qvFirstFrame !== undefined', 'the first drawn frame', timeoutMs);
  }

  probe(request = {}) {
    return this.eval(`JSON.parse(Module.ccall('qv_probe', 'string', ['string'], [${JSON.stringify(JSON.stringify(request))}]))`);
  }

  async scene() { return (await this.probe()).scene; }

  async waitForScene(name, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let now;
    while (Date.now() < end) {
      now = await this.scene();
      if (now === name) return;
      await sleep(50);
    }
    throw new Error(`timed out waiting for scene ${name}; the page shows ${now}\n` + this.console.slice(-15).join('\n'));
  }

  async waitForWidget(widget, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let w;
    while (Date.now() < end) {
      w = await this.probe({ widget });
      if (w.found && w.visible) return w;
      await sleep(50);
    }
    throw new Error(`timed out waiting for ${widget} to show on ${w && w.scene}`);
  }

  // Page coordinates of a canvas point: the game letterboxes 1280x720 inside the canvas.
  async toPage(x, y) {
    const r = await this.eval(`(() => { const b = Module.canvas.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()`);
    const scale = Math.min(r[2] / 1280, r[3] / 720);
    return [r[0] + (r[2] - 1280 * scale) / 2 + x * scale, r[1] + (r[3] - 720 * scale) / 2 + y * scale];
  }

  async click(x, y) {
    const [px, py] = await this.toPage(x, y);
    const base = { x: px, y: py, button: 'left', clickCount: 1 };
    // SDL takes a press's position from the last move.
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: px, y: py });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...base });
    await sleep(30);
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...base });
  }

  // Clicks the widget's centre once it shows.
  async tap(widget, timeoutMs) {
    const w = await this.waitForWidget(widget, timeoutMs);
    await this.click(w.x, w.y);
    await sleep(120);
  }

  // Clicks the first shown, usable button that runs the operation NAME (as the scene names it).
  async press(name, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    let r;
    while (Date.now() < end) {
      r = await this.probe({ use: [name] });
      if (r.use) {
        await this.click(r.use.x, r.use.y);
        await sleep(120);
        return;
      }
      await sleep(50);
    }
    throw new Error(`timed out waiting for a button running ${name} on ${r && r.scene}`);
  }

  async type(text) {
    for (const ch of text) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyDown', text: ch, key: ch, unmodifiedText: ch });
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
    }
  }

  async key(key, code, keyCode) {
    await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
  }

  async screenshot(file) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }

  async close() {
    await this.browser.send('Target.closeTarget', { targetId: this.targetId });
  }
}

module.exports = { Browser, sleep };
