// SDL's browser audio calls these page functions; naming them here makes the linker keep them.
mergeInto(LibraryManager.library, {
  qv_web_keep_audio__deps: ['$autoResumeAudioContext', '$dynCall'],
  qv_web_keep_audio: function () {},
});
