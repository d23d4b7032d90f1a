/*
 * Plays clips through SDL_mixer, falling back to a dummy driver on machines that cannot make
 * sound. Open picks the driver, opens the device and only then builds the object, whose destructor
 * closes the device again. Play loads each clip once into a cache, starts it on a free channel and
 * returns a voice id; Stop and IsPlaying turn that id back into a channel and ignore it once the
 * channel has been started again.
 */
#include "frontend/audio_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/log.h"

namespace qv::frontend {

namespace {

bool TryOpen() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) == 0) return true;
  // Undoes the successful init, so that a second attempt starts the audio subsystem afresh and
  // reads the driver variable again.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}
}  // namespace

// No sound card and no sound server: go straight to the dummy driver, so the device probe
// does not fill the log with the sound library's complaints.
static bool NoAudioDevice() {
  namespace fs = std::filesystem;
  // With an error code, exists() reports a failed lookup as false instead of throwing.
  std::error_code ec;
  if (std::getenv("SDL_AUDIODRIVER") || fs::exists("/dev/snd", ec) || std::getenv("PULSE_SERVER")) return false;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return !(run && (fs::exists(fs::path(run) / "pulse" / "native", ec) || fs::exists(fs::path(run) / "pipewire-0", ec)));
}

std::unique_ptr<MixerAudioBackend> MixerAudioBackend::Open(const Resources& res) {
  if (NoAudioDevice()) {
    log::Info("no sound card or sound server; playing silently through the dummy audio driver");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  if (!TryOpen()) {
    log::Info("no audio device ({}); playing silently through the dummy driver", Mix_GetError());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!TryOpen()) {
      log::Info("audio unavailable even with the dummy driver ({}); the game runs silently", Mix_GetError());
      return nullptr;
    }
  }
  Mix_AllocateChannels(kChannels);
  auto b = std::make_unique<MixerAudioBackend>(Opened{}, res);
  const char* drv = SDL_GetCurrentAudioDriver();
  b->driver_ = drv ? drv : "";
  return b;
}

MixerAudioBackend::~MixerAudioBackend() {
  Mix_HaltChannel(-1);
  // Chunks are freed after playback has halted and before the mixer closes; failed clips are
  // cached as null and skipped.
  for (auto& [k, c] : chunks_)
    if (c) Mix_FreeChunk(c);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* MixerAudioBackend::Chunk(const std::string& clip) {
  if (auto it = chunks_.find(clip); it != chunks_.end()) return it->second;
  std::string path = res_.SoundPath(clip);
  Mix_Chunk* c = path.empty() ? nullptr : Mix_LoadWAV(path.c_str());
  if (!c) log::Error("sound \"{}\" cannot be played: {}", clip, path.empty() ? "no such clip" : Mix_GetError());
  chunks_[clip] = c;
  return c;
}

int MixerAudioBackend::ChannelOf(int voice) const {
  // The low six bits hold channel + 1. Voice 197 is 3 * 64 + 5: channel 4, generation 3.
  int ch = (voice & 63) - 1;
  if (voice <= 0 || ch < 0 || ch >= kChannels) return -1;
  // Rebuilding the id from the channel's current generation exposes a stale one, which yields -1.
  return VoiceId(ch) == voice ? ch : -1;
}

int MixerAudioBackend::Play(const AudioClip& clip, bool loop, float volume) {
  if (!clip.Valid()) return 0;
  Mix_Chunk* c = Chunk(clip.name);
  if (!c) return 0;
  // The first -1 asks for any free channel; as the loop count, -1 repeats for ever and 0 plays
  // once.
  int ch = Mix_PlayChannel(-1, c, loop ? -1 : 0);
  if (ch < 0 || ch >= kChannels) return 0;
  Mix_Volume(ch, static_cast<int>(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
  auto& g = generation_[static_cast<size_t>(ch)];
  // Twenty bits shifted by six keep the id a positive int. As channel + 1 is at least 1, no id
  // equals 0, which callers get when nothing plays.
  g = (g + 1) & 0xFFFFF;
  return VoiceId(ch);
}

void MixerAudioBackend::Stop(int voice) {
  if (int ch = ChannelOf(voice); ch >= 0) Mix_HaltChannel(ch);
}

bool MixerAudioBackend::IsPlaying(int voice) const {
  int ch = ChannelOf(voice);
  return ch >= 0 && Mix_Playing(ch) != 0;
}

void MixerAudioBackend::StopAll() { Mix_HaltChannel(-1); }

}  // namespace qv::frontend
