/*
 * Plays clips through a backend and keeps the voice ids, so that a source can stop or query just
 * what it started. One voice belongs to the main clip and a list holds the one-shots. The
 * recording backend makes no sound: it reports each play to the listener and counts the clip's
 * length down in Tick.
 */
#include "engine/audio.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qv {

void AudioSource::Play() {
  if (!backend_ || !clip.Valid()) return;
  if (voice_) backend_->Stop(voice_);
  voice_ = backend_->Play(clip, loop, volume);
}

void AudioSource::PlayOneShot(const AudioClip& c) {
  if (!backend_ || !c.Valid()) return;
  // Finished voices are dropped here, so the list does not grow with every effect played.
  std::erase_if(shots_, [&](int v) { return !backend_->IsPlaying(v); });
  if (int v = backend_->Play(c, false, volume)) shots_.push_back(v);
}

void AudioSource::Stop() {
  if (!backend_) return;
  if (voice_) backend_->Stop(voice_);
  voice_ = 0;
  for (int v : shots_) backend_->Stop(v);
  shots_.clear();
}

bool AudioSource::IsPlaying() const {
  if (!backend_) return false;
  if (voice_ && backend_->IsPlaying(voice_)) return true;
  return std::any_of(shots_.begin(), shots_.end(), [&](int v) { return backend_->IsPlaying(v); });
}

int RecordingAudioBackend::Play(const AudioClip& clip, bool loop, float) {
  if (listener_) listener_(clip.name);
  // Without a length function a clip lasts 0 seconds and ends at the next Tick, unless it loops.
  double len = clipLength_ ? clipLength_(clip.name) : 0.0;
  voices_.push_back({next_, len, loop});
  return next_++;
}

void RecordingAudioBackend::Stop(int voice) {
  std::erase_if(voices_, [&](const Voice& v) { return v.id == voice; });
}

bool RecordingAudioBackend::IsPlaying(int voice) const {
  return std::any_of(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.id == voice; });
}

void RecordingAudioBackend::StopAll() { voices_.clear(); }

void RecordingAudioBackend::Tick(double dt) {
  for (auto& v : voices_) v.left -= dt;
  std::erase_if(voices_, [](const Voice& v) { return !v.loop && v.left <= 0; });
}

double WavLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  char hdr[12];
  if (!in.read(hdr, 12) || std::memcmp(hdr, "RIFF", 4) != 0 || std::memcmp(hdr + 8, "WAVE", 4) != 0) return 0;
  uint32_t byteRate = 0;
  // Walks the RIFF chunks until the data chunk, giving up with 0 after 64 of them.
  for (int guard = 0; guard < 64; ++guard) {
    char id[4];
    uint32_t size = 0;
    if (!in.read(id, 4) || !in.read(reinterpret_cast<char*>(&size), 4)) return 0;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      char fmtChunk[16] = {};
      if (size < 16 || !in.read(fmtChunk, 16)) return 0;
      // The byte rate sits 8 bytes into the format chunk. 88,200 data bytes at 44,100 per second
      // make 2 seconds.
      std::memcpy(&byteRate, fmtChunk + 8, 4);
      in.seekg(size - 16, std::ios::cur);
    } else if (std::memcmp(id, "data", 4) == 0) {
      return byteRate ? static_cast<double>(size) / byteRate : 0;
    } else {
      // RIFF pads chunks to an even size, so one of 5 bytes takes a skip of 6.
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return 0;
}

}  // namespace qv
