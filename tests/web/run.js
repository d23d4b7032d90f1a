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
  // coins, the language and the profile, and starts on the menu.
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
