#pragma once
// Sound out through SDL_mixer: the engine's audio backend in the window.
#include <SDL_mixer.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio.h"
#include "engine/resources.h"

namespace qv::frontend {

class MixerAudioBackend : public AudioBackend {
 public:
  // Opens the audio device, falling back to SDL's dummy driver; null when even that fails
  // (the engine then keeps its silent backend).
  static std::unique_ptr<MixerAudioBackend> Open(const Resources& res);
  struct Opened {};  // only Open makes one, once the device is open
  MixerAudioBackend(Opened, const Resources& res) : res_(res) {}
  ~MixerAudioBackend() override;
  MixerAudioBackend(const MixerAudioBackend&) = delete;
  MixerAudioBackend& operator=(const MixerAudioBackend&) = delete;

  int Play(const AudioClip& clip, bool loop, float volume) override;
  void Stop(int voice) override;
  bool IsPlaying(int voice) const override;
  void StopAll() override;
  // The SDL audio driver in use ("dummy" when there is no device).
  const std::string& Driver() const { return driver_; }

  static constexpr int kChannels = 32;

 private:
  Mix_Chunk* Chunk(const std::string& clip);
  // Voice ids carry the channel and how often it was started, so a stale id never stops the
  // sound that took its channel later.
  int VoiceId(int channel) const { return (generation_[static_cast<size_t>(channel)] << 6) | (channel + 1); }
  int ChannelOf(int voice) const;

  const Resources& res_;
  std::string driver_;
  std::unordered_map<std::string, Mix_Chunk*> chunks_;  // null: missing, reported once
  std::vector<int> generation_ = std::vector<int>(kChannels, 0);
};

}  // namespace qv::frontend
