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
  // Whatever way the run ends, a crash included, the page server goes with it.
  process.on('exit', () => { if (proc.exitCode === null) proc.kill(); });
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

// Language choice, then the profile, by clicks; the guided first match's goal screen follows
// (or the menu, for a player past the guided matches).
async function firstRun(page, bangla, nick, then = 'Game_Modes') {
  await page.waitForScene('LanguageChoice');
  if (bangla) await page.tap('NextLanguage');
  await shot(page, `language-${bangla ? 'bn' : 'en'}`);
  await page.tap('GoToStarterMenu');
  await page.waitForScene('StarterMenu');
  await page.tap('value');
  await page.type(nick);
  await page.tap('NextCharacter');
  await page.tap('SaveProfileSettings');
  await page.waitForScene(then);
}

// What a player at the table taps, in the order they would look for it.
const kMatchControls = ['StartGameButton', 'clickCard1', 'clickCard2', 'clickCard3', 'clickCard4',
  'Culprit1ImgClicked', 'ClickHereCondition'];

// On the goal screen, a goal of LEVELS levels, and on.
async function chooseLevels(page, levels) {
  await page.waitForScene('Game_Modes');
  await page.tap('LevelSelected');
  await page.tap('value');
  await page.type(String(levels));
  await page.tap('GoToGame');
}

// Goal of LEVELS levels, the wheel spun, and the match played by clicks to its result screen.
async function playSingleMatch(page, levels) {
  await chooseLevels(page, levels);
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

// A real room server on loopback that lets the test's page in. It picks its own port and names
// it in its log: a port picked here and bound later could be taken meanwhile.
async function startRoomServer(pageUrl, dir) {
  const origin = new URL(pageUrl).origin;
  const proc = spawn(path.join(repo, 'build/src/server/qorvane-server'),
    ['--listen', '127.0.0.1:0', '--db', path.join(dir, 'games.sqlite'), '--allow-origin', origin],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  process.on('exit', () => { if (proc.exitCode === null) proc.kill(); });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('qorvane-server did not start:\n' + log)), 15000);
    proc.stderr.on('data', (d) => {
      log += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    proc.on('exit', (c) => reject(new Error(`qorvane-server exited (${c}):\n${log}`)));
  });
  return { proc, port };
}

// A native device (qorvane-drive) running SCRIPT against the server; resolves to its status.
// With SPEED its game time keeps to the wall clock (1: in step with the pages).
function runDrive(script, port, dir, speed) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'script.drive'), script);
  const proc = spawn(path.join(repo, 'build/src/app/qorvane-drive'),
    ['--data-dir', dir, '--server', `127.0.0.1:${port}`, '--script', path.join(dir, 'script.drive'),
      ...(speed ? ['--speed', String(speed)] : [])],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const done = new Promise((resolve) => proc.on('exit', (code) => resolve({ code, out })));
  // For a test that fails before the device is done: what it wrote so far, and a way to end it.
  done.output = () => out;
  done.stop = () => {
    if (proc.exitCode === null) proc.kill();
  };
  return done;
}

async function freshPage(browser) {
  return browser.newPage({ isolated: true });
}

// The last lines a drive wrote, for a failure message.
function tail(out, lines = 40) {
  return out.split('\n').filter((l) => !/"event":"tapped"/.test(l)).slice(-lines).join('\n');
}

function driveEvents(out, event) {
  return out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).filter((j) => j.event === event);
}

// A native device that joins room ROOM by name from the menu, readies up and plays the match
// by taps to the result screen; it leaves once the pages have gone back to their menus.
function nativeScript({ nick, avatar, bangla, room, levels, shots, shotTag }) {
  const seat = [0, 1, 2, 3];
  // The first of these a player could tap now: a card while the card panel is open, the first
  // suspect box while this device names the culprit, else the deck (which says whose turn it
  // is when it is not this device's).
  const play = 'tapping clickcard[0],clickcard[1],clickcard[2],clickcard[3],catch1Btn,centerClickButton';
  return [
    `set QorNickName str ${nick}`, `set QorImageId int ${avatar}`, 'set qor_coins int 500',
    `set langsys int ${bangla ? 1 : 0}`, 'set singleDemo1 int 1', 'set fourDemo1 int 1',
    'scene Menu', 'frames 2', 'get qor_score', 'tap GoToQuick', 'tap JoinroomRoomNow', 'net await lobby 60',
    `type roomNameField ${room}`, 'tap CreateRoom', 'net await joined 30', 'net await active 4 60',
    'tap OnClick_ReadyUp',
    'await scene SelectMultiplayerSerial 60', 'await scene MultiplayerGamePlay 60',
    // Every level but the last, then the scores this device booked for them.
    ...Array.from({ length: levels - 1 }, (_, i) => `${play} await text sandTimerText ${i + 2} 90`),
    ...seat.map((i) => `show playerScore[${i}]`),
    // Its own taps on the deck out of turn are answered by a toast: the shot waits it out.
    ...(shots ? ['wait 2.5', `shot ${path.join(shots, `table-${shotTag}.png`)}`] : []),
    `${play} await scene ResultActivityOnline 90`,
    // The ranking is written a moment after the screen opens.
    'wait 1',
    ...seat.flatMap((i) => [`show sNo[${i}]`, `show names[${i}]`, `show playerScore[${i}]`]),
    'get qor_score',
    ...(shots ? [`shot ${path.join(shots, `result-${shotTag}.png`)}`] : []),
    // The pages go first; a moment's grace lets the other native see them gone too.
    'net await active 2 90', 'wait 2', 'tap GoToMenu', 'await scene Menu 30', 'quit', ''].join('\n');
}

// Where the page's own seat is, whose turn is lit, and what the timers show, in one frame.
const kSeat = [0, 1, 2, 3];
const kTableProbe = [...kSeat.map((i) => `youMark[${i}]`), ...kSeat.map((i) => `matchTable/playerTurns[${i}]`),
  ...kSeat.map((i) => `turnTimePlayer[${i}]/count`), 'policeTimerText', 'catch1Btn', 'centerClickButton',
  'sandTimerText', ...kSeat.map((i) => `playerScore[${i}]`)];

// Plays the page's turns by clicks, as a player would, until the match leaves the table: the
// deck when its own seat is lit, then a card; the first suspect box when it names the culprit.
// Returns what it did and saw: its picks and guesses, the longest any turn's timer ran, and the
// table's scores after every level but the last.
async function playOnlineTable(page, { levels, tag }) {
  const seen = { picks: 0, guesses: 0, longestTick: 0, tables: [] };
  let guessed = false;
  let shotTaken = false;
  const end = Date.now() + 150000;
  while ((await page.scene()) === 'MultiplayerGamePlay') {
    assert(Date.now() < end, `${tag}: the match did not end in 150 s`);
    const w = (await page.probe({ widgets: kTableProbe })).widgets;
    if (!w) continue;  // the scene changed between the two probes
    const at = (name) => w[kTableProbe.indexOf(name)];
    const mine = kSeat.find((i) => at(`youMark[${i}]`).visible);
    for (const i of kSeat) {
      const t = at(`turnTimePlayer[${i}]/count`);
      if (t.visible) seen.longestTick = Math.max(seen.longestTick, parseInt(t.text, 10) || 0);
    }
    const police = at('policeTimerText');
    if (police.visible) seen.longestTick = Math.max(seen.longestTick, parseInt(police.text, 10) || 0);
    const level = parseInt((/\d+/.exec(at('sandTimerText').text || '') || ['0'])[0], 10);
    if (level > seen.tables.length + 1 && level <= levels) {
      seen.tables.push(kSeat.map((i) => at(`playerScore[${i}]`).text));
      if (!shotTaken) {
        await shot(page, `table-${tag}`);
        shotTaken = true;
      }
    }
    // The suspect boxes show on every device; the buttons that name one only on the police's.
    const accuse = at('catch1Btn');
    if (!accuse.visible) guessed = false;
    const card = (await page.probe({ use: ['clickCard1', 'clickCard2', 'clickCard3', 'clickCard4'] })).use;
    if (card) {
      await page.click(card.x, card.y);
      seen.picks++;
      if (shots && seen.picks === 1) {
        // The card the page just took, face up on its own seat.
        await sleep(2500);
        await shot(page, `pick-${tag}`);
      }
    } else if (accuse.visible && !guessed) {
      await page.click(accuse.x, accuse.y);
      seen.guesses++;
      guessed = true;
    } else if (mine !== undefined && at(`matchTable/playerTurns[${mine}]`).visible && at('centerClickButton').visible) {
      const deck = at('centerClickButton');
      await page.click(deck.x, deck.y);
    }
    await sleep(150);
  }
  return seen;
}

// The result screen's rows, best first: id, name and score.
async function resultRows(page) {
  const paths = kSeat.flatMap((i) => [`sNo[${i}]`, `names[${i}]`, `playerScore[${i}]`]);
  const w = (await page.probe({ widgets: paths })).widgets;
  return kSeat.map((i) => [0, 1, 2].map((k) => (w[i * 3 + k].text || '').trim()));
}

// Two pages (the room's host and a joiner) and two native devices play one online match of
// LEVELS levels on a real server. The host's language is the match's, on every device.
async function onlineMatch(browser, url, { bangla, levels = 2 }) {
  const lang = bangla ? 'bn' : 'en';
  const room = `web${lang}`;
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'qv-web-match-'));
  const server = await startRoomServer(url, dir);
  const drives = [];
  const pages = [];  // in the order they opened, for the cleanup
  try {
    const pageUrl = `${url}?server=127.0.0.1:${server.port}`;
    const people = [{ nick: 'Host', bangla }, { nick: 'Guest', bangla: !bangla }];
    // Both pages through the first run to the menu at once.
    await Promise.all(people.map(async (p) => {
      const page = await freshPage(browser);
      pages.push(page);
      p.page = page;
      await page.goto(pageUrl);
      await page.waitForGame();
      // Past the guided first matches (the single-player one is played in wholeMatchThenReload),
      // as the natives are.
      await page.probe({ set: { singleDemo1: 1, fourDemo1: 1 } });
      await firstRun(page, p.bangla, p.nick, 'Menu');
    }));
    const [host, guest] = people.map((p) => p.page);
    // The menu grants the starting rating points when it starts.
    const ratingBefore = [];
    for (const p of people) {
      await p.page.waitFor(`JSON.parse(Module.ccall('qv_probe', 'string', ['string'], ['{"key":"qor_score"}'])).value !== null`,
        'the starting rating points');
      ratingBefore.push((await p.page.probe({ key: 'qor_score' })).value);
    }

    await host.press('GoToQuick');
    await host.press('CreateRoomNow');
    await chooseLevels(host, levels);
    await host.waitForScene('GameLobby', 30000);
    await host.tap('roomNameField', 30000);
    await host.type(room);
    await host.press('CreateRoom');
    await host.waitForWidget('roomCountText', 30000);

    // The room is there: the others join it by its name.
    const natives = [{ nick: 'native1', avatar: 2, bangla: !bangla }, { nick: 'native2', avatar: 5, bangla }];
    for (const [i, n] of natives.entries()) {
      drives.push(runDrive(nativeScript({ ...n, room, levels, shots, shotTag: `${n.nick}-${lang}` }), server.port,
        path.join(dir, `device${i + 1}`), 1));
    }
    await guest.press('GoToQuick');
    await guest.press('JoinroomRoomNow');
    await guest.waitForScene('GameLobby', 30000);
    await guest.tap('roomNameField', 30000);
    await guest.type(room);
    await guest.press('CreateRoom');
    await guest.press('OnClick_ReadyUp', 30000);

    // Four in the room: the host starts, spins the wheel and goes to the table.
    await host.waitFor(`JSON.parse(Module.ccall('qv_probe', 'string', ['string'], ['{"widget":"roomCountText"}'])).text.includes('4')`,
      'four players in the host\'s room', 60000);
    await shot(host, `online-room-${lang}`);
    await host.press('OnClick_StartGame');
    await host.waitForScene('SelectMultiplayerSerial', 30000);
    await host.press('SpinButton', 20000);
    await host.press('GoBtn', 30000);
    await Promise.all(pages.map((p) => p.waitForScene('MultiplayerGamePlay', 30000)));

    const matchStart = Date.now();
    const played = await Promise.all(people.map((p, i) => playOnlineTable(p.page, { levels, tag: `${i ? 'guest' : 'host'}-${lang}` })));
    for (const page of pages) await page.waitForScene('ResultActivityOnline', 20000);
    console.log(`  the match of ${levels} levels took ${((Date.now() - matchStart) / 1000).toFixed(1)} s`);
    await sleep(1000);  // the ranking is written a moment after the screen opens
    if (shots) {
      await shot(host, `result-host-${lang}`);
      await shot(guest, `result-guest-${lang}`);
    }
    const rows = [];
    for (const page of [host, guest]) rows.push(await resultRows(page));
    const stored = [];
    for (const page of [host, guest]) stored.push((await page.probe({ key: 'qor_score' })).value);
    // Both pages leave from the result screen; the natives see them go and end.
    for (const page of pages) {
      await page.press('GoToMenu');
      await page.waitForScene('Menu', 30000);
    }
    const runs = await Promise.all(drives);

    // Every device ended on the result screen, and all four rank the same players with the
    // same scores.
    const names = ['Host', 'Guest', 'native1', 'native2'];
    for (const [i, r] of runs.entries()) {
      assert.strictEqual(r.code, 0, `native${i + 1} ended with ${r.code}:\n${tail(r.out)}`);
      const scenes = driveEvents(r.out, 'scene').map((e) => e.name);
      assert(scenes.includes('ResultActivityOnline'), `native${i + 1} never reached the result screen:\n${tail(r.out)}`);
    }
    const nativeShown = runs.map((r) => r.out.split('\n').filter((l) => l.startsWith('{"path"')).map((l) => JSON.parse(l)));
    const nativeRows = nativeShown.map((s) => {
      const byPath = Object.fromEntries(s.filter((j) => /(sNo|names|board.*playerScore)\[/.test(j.path)).map((j) => [j.path.replace(/^.*\//, ''), j.text.trim()]));
      return kSeat.map((i) => [byPath[`sNo[${i}]`], byPath[`names[${i}]`], byPath[`playerScore[${i}]`]]);
    });
    assert.deepStrictEqual(rows[0].map((r) => r[1]).sort(), [...names].sort(), 'the host\'s result names the four players');
    for (const [i, r] of [rows[1], ...nativeRows].entries()) {
      assert.deepStrictEqual(r, rows[0], `${['the guest', 'native1', 'native2'][i]} shows another result than the host`);
    }
    // Each device adds its own final score to its rating points.
    const scoreOf = (nick) => parseInt(rows[0].find((r) => r[1] === nick)[2], 10);
    assert.deepStrictEqual(stored.map((v, i) => v - ratingBefore[i]), [scoreOf('Host'), scoreOf('Guest')],
      `the pages' rating points went from ${ratingBefore.join(', ')} to ${stored.join(', ')}; the result: ${JSON.stringify(rows[0])}`);
    for (const [i, r] of runs.entries()) {
      const got = r.out.split('\n').filter((l) => l.includes('"key":"qor_score"')).map((l) => JSON.parse(l).value);
      assert.strictEqual(got.length, 2, `native${i + 1} did not print its rating points before and after:\n${tail(r.out)}`);
      assert.strictEqual(got[1] - got[0], scoreOf(`native${i + 1}`), `native${i + 1}'s rating points gained`);
    }
    // And each booked every level but the last alike on its own table (seats are the same on
    // every device: the ids in order).
    const nativeTables = nativeShown.map((s) => s.filter((j) => /matchTable\/playerScore\[/.test(j.path)).map((j) => j.text));
    for (const [i, p] of played.entries()) assert.strictEqual(p.tables.length, levels - 1, `${names[i]} saw ${p.tables.length} levels end`);
    for (const [i, t] of [played[1].tables[levels - 2], ...nativeTables].entries()) {
      assert.deepStrictEqual(t, played[0].tables[levels - 2], `${['the guest', 'native1', 'native2'][i]} booked level ${levels - 1} unlike the host`);
    }

    // Every turn was played by its player, in time: each device picked once a level, one of
    // them named the culprit each level, and no turn's timer came near its end (20 s).
    for (const [i, p] of played.entries()) assert.strictEqual(p.picks, levels, `${names[i]} picked ${p.picks} cards by clicks`);
    for (const [i, r] of runs.entries()) {
      const picks = driveEvents(r.out, 'tapped').filter((e) => /clickcard\[/.test(e.path)).length;
      assert.strictEqual(picks, levels, `native${i + 1} picked ${picks} cards by taps:\n${tail(r.out)}`);
    }
    // A native taps the box until its window closes: one run of taps is one guess.
    const nativeGuesses = runs.map((r) => driveEvents(r.out, 'tapped').map((e) => e.path)
      .filter((p) => /clickcard\[|catch1Btn/.test(p))
      .filter((p, k, all) => /catch1Btn/.test(p) && !/catch1Btn/.test(all[k - 1] || '')).length);
    const guesses = [...played.map((p) => p.guesses), ...nativeGuesses];
    assert.strictEqual(guesses.reduce((a, b) => a + b, 0), levels,
      `culprits named by ${names.join(', ')}: ${guesses.join(', ')} in ${levels} levels`);
    for (const p of played) assert(p.longestTick < 15, `a turn's timer ran to ${p.longestTick} s on a page`);
  } catch (e) {
    // The stack was written when the error was made: it gets the drives' lines too.
    const lines = drives.map((d, i) => `\n--- native${i + 1}, last lines:\n${tail(d.output())}`).join('');
    e.message += lines;
    if (e.stack) e.stack += lines;
    throw e;
  } finally {
    for (const d of drives) d.stop();
    server.proc.kill();
    for (const page of pages) await page.close().catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  }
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

  // Two browser pages and two native devices play one online match to its result, in Bangla
  // (the host's language, which the wheel gives every device).
  async onlineMatchOfPagesAndNatives(browser, url) {
    await onlineMatch(browser, url, { bangla: true });
  },
};

// Run only when named: the same match in English, for its screenshots.
const namedOnly = {
  async onlineMatchInEnglish(browser, url) {
    await onlineMatch(browser, url, { bangla: false });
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
  const unknown = only.filter((n) => !(n in tests) && !(n in namedOnly));
  if (unknown.length) {
    console.error(`web tests: no test named ${unknown.join(', ')}`);
    process.exit(2);
  }
  for (const [name, fn] of [...Object.entries(tests), ...Object.entries(namedOnly)]) {
    if (only.length ? !only.includes(name) : name in namedOnly) continue;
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
