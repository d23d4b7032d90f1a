// The page's half of the platform layer, run before the game's main: the data folder on
// IndexedDB, sound that starts on the first tap, and a save when the page is hidden.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  ENV.QV_FONT_DIR = '/fonts';
  FS.mkdir('/data');
  FS.mount(IDBFS, {}, '/data');
  addRunDependency('qv-data');
  FS.syncfs(true, function (err) {
    if (err) console.error('The saved game could not be read from this browser: ' + err);
    removeRunDependency('qv-data');
  });
});

// One save at a time; a request during a save runs once it is over.
Module.qvSaves = 0;
(function () {
  var running = false, again = false;
  Module.qvSave = function () {
    if (running) { again = true; return; }
    running = true;
    FS.syncfs(false, function (err) {
      running = false;
      Module.qvSaves++;
      if (err) console.error('The game could not be saved in this browser: ' + err);
      if (again) { again = false; Module.qvSave(); }
    });
  };
  Module.qvSaving = function () { return running || again; };
})();
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'hidden' && Module.qvSave) Module.qvSave();
});
window.addEventListener('pagehide', function () { if (Module.qvSave) Module.qvSave(); });

// Browsers keep sound off until the player touches the page.
['pointerdown', 'touchstart', 'keydown'].forEach(function (kind) {
  document.addEventListener(kind, function () {
    var ctx = Module.SDL2 && Module.SDL2.audioContext;
    if (ctx && ctx.state !== 'running') ctx.resume();
  }, true);
});
