#pragma once
// Audio sources over a backend: SDL_mixer in the window, a recorder when headless.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

struct AudioClip {
  std::string name;  // the clip's name as scenes and the driver call it, e.g. "copMusic"
  bool Valid() const { return !name.empty(); }
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Starts CLIP and returns a voice id (0 when it could not play).
  virtual int Play(const AudioClip& clip, bool loop, float volume) = 0;
  virtual void Stop(int voice) = 0;
  virtual bool IsPlaying(int voice) const = 0;
  virtual void StopAll() = 0;
  // Called once a frame with the unscaled frame time.
  virtual void Tick(double /*dt*/) {}
};

class Engine;

// One sound emitter; a controller can own several (music and effects).
class AudioSource {
 public:
  AudioClip clip;
  bool loop = false;
  float volume = 1.0f;

  void Play();                            // plays `clip`, replacing what this source played
  void PlayOneShot(const AudioClip& c);   // plays C alongside
  void Stop();                            // stops everything this source started
  bool IsPlaying() const;

  void Bind(AudioBackend* backend) { backend_ = backend; }

 private:
  AudioBackend* backend_ = nullptr;
  int voice_ = 0;
  std::vector<int> shots_;
};

// Headless backend: every play becomes an event; a clip counts as playing for its length
// as read from the WAV file (looped clips until stopped).
class RecordingAudioBackend : public AudioBackend {
 public:
  using Listener = std::function<void(const std::string& clip)>;
  explicit RecordingAudioBackend(std::function<double(const std::string&)> clipLength = {})
      : clipLength_(std::move(clipLength)) {}
  void SetListener(Listener l) { listener_ = std::move(l); }
  int Play(const AudioClip& clip, bool loop, float volume) override;
  void Stop(int voice) override;
  bool IsPlaying(int voice) const override;
  void StopAll() override;
  void Tick(double dt) override;

 private:
  struct Voice {
    int id;
    double left;  // seconds
    bool loop;
  };
  std::function<double(const std::string&)> clipLength_;
  Listener listener_;
  std::vector<Voice> voices_;
  int next_ = 1;
};

// Length in seconds of a PCM WAV file (0 when unreadable).
double WavLength(const std::string& path);

}  // namespace qv
