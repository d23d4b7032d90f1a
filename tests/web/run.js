// The page's tests in headless Chromium: the built page (scripts/web --build-only) served on
// loopback and played by clicks. Usage: node tests/web/run.js [PAGE_DIR] [--shots DIR] [NAME...]
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Browser, sleep } = require('./browser');

const repo = path.resolve(__dirname, '../..');
const argv = process.argv.slice(2);
let pageDir = path.join(repo, 'build-web/page');
let shots = null;
const only = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--shots') shots = argv[++i];
  else if (fs.existsSync(argv[i]) && fs.statSync(argv[i]).isDirectory()) pageDir = argv[i];
  else only.push(argv[i]);
}

// Starts the page's server on a free loopback port; resolves to its address.
function servePage() {
  const proc = spawn(process.execPath, [path.join(repo, 'scripts/web-serve.js'), pageDir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      const m = /on (http:\/\/\S+)/.exec(String(d));
      if (m) resolve({ proc, url: m[1] });
    });
    proc.on('exit', (c) => reject(new Error('the page server exited: ' + c)));
  });
}

async function shot(page, name) {
  if (shots) await page.screenshot(path.join(shots, name + '.png'));
}

// Language choice, then the profile, by clicks; the guided first match's goal screen follows.
async function firstRun(page, bangla, nick) {
  await page.waitForScene('LanguageChoice');
  if (bangla) await page.tap('NextLanguage');
  await shot(page, `language-${bangla ? 'bn' : 'en'}`);
  await page.tap('GoToStarterMenu');
  await page.waitForScene('StarterMenu');
  await page.tap('value');
  await page.type(nick);
  await page.tap('NextCharacter');
  await page.tap('SaveProfileSettings');
  await page.waitForScene('Game_Modes');
}

// What a player at the table taps, in the order they would look for it.
const kMatchControls = ['StartGameButton', 'clickCard1', 'clickCard2', 'clickCard3', 'clickCard4',
  'Culprit1ImgClicked', 'ClickHereCondition'];

// Goal of LEVELS levels, the wheel spun, and the match played by clicks to its result screen.
async function playSingleMatch(page, levels) {
  await page.waitForScene('Game_Modes');
  await page.tap('LevelSelected');
  await page.tap('value');
  await page.type(String(levels));
  await page.tap('GoToGame');
  await page.tap('SpinButton', 20000);
  await page.tap('startButton', 60000);
  await page.waitForScene('OfflineSingleGamePlay', 30000);
  let shotTaken = false;
  const end = Date.now() + 240000;
  while ((await page.scene()) === 'OfflineSingleGamePlay') {
    assert(Date.now() < end, 'the match did not end in four minutes');
    const next = (await page.probe({ use: kMatchControls })).use;
    if (next) {
      await page.click(next.x, next.y);
      if (!shotTaken && next.onClick.startsWith('clickCard')) {
        await sleep(600);
        await shot(page, 'match');
        shotTaken = true;
      }
    }
    await sleep(400);
  }
  await page.waitForScene('ResultActivity', 20000);
}

// A free loopback port (taken back at once, for a program to listen on).
function freePort() {
  return new Promise((resolve) => {
    const srv = require('net').createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A real room server on loopback that lets the test's page in.
async function startRoomServer(pageUrl, dir) {
  const port = await freePort();
  const origin = new URL(pageUrl).origin;
  const proc = spawn(path.join(repo, 'build/src/server/qorvane-server'),
    ['--listen', `127.0.0.1:${port}`, '--db', path.join(dir, 'games.sqlite'), '--allow-origin', origin],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('qorvane-server did not start:\n' + log)), 15000);
    proc.stderr.on('data', (d) => {
      log += d;
      if (/listening on/.test(log)) {
        clearTimeout(timer);
        resolve();
      }
    });
    proc.on('exit', (c) => reject(new Error(`qorvane-server exited (${c}):\n${log}`)));
  });
  return { proc, port };
}

// A native device (qorvane-drive) running SCRIPT against the server; resolves to its status.
function runDrive(script, port, dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'script.drive'), script);
  const proc = spawn(path.join(repo, 'build/src/app/qorvane-drive'),
    ['--data-dir', dir, '--server', `127.0.0.1:${port}`, '--script', path.join(dir, 'script.drive')],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  return new Promise((resolve) => proc.on('exit', (code) => resolve({ code, out })));
}

async function freshPage(browser) {
  return browser.newPage({ isolated: true });
}

const tests = {
  // A new player reaches the guided first match by clicks, in each language, and the
  // choices are stored (English, the default, is stored only once the player changes it).
  async firstRunInBothLanguages(browser, url) {
    for (const [bangla, nick, lang] of [[false, 'Ana', null], [true, 'Rafi', 1]]) {
      const page = await freshPage(browser);
      await page.goto(url);
      await page.waitForGame();
      await firstRun(page, bangla, nick);
      assert.strictEqual((await page.probe({ key: 'QorNickName' })).value, nick);
      assert.strictEqual((await page.probe({ key: 'langsys' })).value, lang, `stored language for ${nick}`);
      await shot(page, `goal-${bangla ? 'bn' : 'en'}`);
      await page.close();
    }
  },

  // The guided first match played to its result and on to the menu; then a reload keeps the
  // coins, the language and the profile, and starts on the menu; then a room online.
  async wholeMatchThenReload(browser, url) {
    const page = await freshPage(browser);
    await page.goto(url + '?seed=11');
    await page.waitForGame();
    await firstRun(page, true, 'Mita');
    await playSingleMatch(page, 2);
    await shot(page, 'result-bn');
    await page.tap('GoToMenu', 30000);
    await page.waitForScene('Menu', 30000);
    await shot(page, 'menu-bn');
    const before = {};
    for (const key of ['qor_coins', 'langsys', 'QorNickName', 'QorImageId']) before[key] = (await page.probe({ key })).value;
    assert.notStrictEqual(before.qor_coins, null, 'coins are stored');
    // Whatever is still being written to the browser's storage finishes first, as on a tab
    // closed a moment after the last tap.
    await page.waitFor('!Module.qvSaving()', 'the last save');
    await page.reload();
    await page.waitForScene('Menu', 30000);
    for (const key of Object.keys(before)) {
      assert.deepStrictEqual((await page.probe({ key })).value, before[key], `${key} after the reload`);
    }

    // Online from the same profile: the page makes a room on a real server through the
    // browser's WebSocket, and a native device joins it by name.
    const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'qv-web-online-'));
    const server = await startRoomServer(url, dir);
    try {
      await page.goto(`${url}?server=127.0.0.1:${server.port}`);
      await page.waitForGame();
      await page.waitForScene('Menu', 30000);
      await page.press('GoToQuick');
      await page.press('CreateRoomNow');
      await page.waitForScene('Game_Modes');
      await page.tap('LevelSelected');
      await page.tap('value');
      await page.type('2');
      await page.tap('GoToGame');
      await page.waitForScene('GameLobby', 30000);
      await page.tap('roomNameField', 30000);
      await page.type('web1');
      await page.press('CreateRoom');
      const drive = await runDrive([
        'set QorNickName str native1', 'set QorImageId int 2', 'set qor_coins int 500', 'set langsys int 0',
        'set singleDemo1 int 1', 'set fourDemo1 int 1', 'scene Menu', 'frames 2', 'tap GoToQuick',
        'tap JoinroomRoomNow', 'net await lobby 60', 'type roomNameField web1', 'tap CreateRoom',
        'net await active 2 60', 'quit', ''].join('\n'), server.port, path.join(dir, 'device'));
      assert.strictEqual(drive.code, 0, 'the native device did not meet the page in room web1:\n' + drive.out.slice(-3000));
      await shot(page, 'online-room-bn');
    } finally {
      server.proc.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
  },
};

(async () => {
  if (!fs.existsSync(path.join(pageDir, 'qorvane-web.wasm'))) {
    console.error(`web tests: no built page in ${pageDir} (run scripts/web --build-only)`);
    process.exit(2);
  }
  const server = await servePage();
  const browser = await Browser.launch();
  let failed = 0;
  for (const [name, fn] of Object.entries(tests)) {
    if (only.length && !only.includes(name)) continue;
    const start = Date.now();
    try {
      await fn(browser, server.url);
      console.log(`[  PASSED  ] web.${name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
    } catch (e) {
      failed++;
      console.log(`[  FAILED  ] web.${name}: ${e.stack || e}`);
    }
  }
  await browser.close();
  server.proc.kill();
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
