#pragma once
// The engine's random source. Every whole-number draw of the game goes through here,
// so tests and scripts can seed it or queue exact results.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace qv {

class Random;

// A generator of its own, as the deal creates one seeded from the clock.
// While the engine's queue holds values, it takes them from there too.
class Generator {
 public:
  Generator(Random* owner, uint64_t seed) : owner_(owner), engine_(seed) {}
  // Uniform in [minInclusive, maxExclusive).
  int Next(int minInclusive, int maxExclusive);

 private:
  Random* owner_;
  std::mt19937_64 engine_;
};

class Random {
 public:
  // Called when a queued value does not fit the draw it was meant for.
  using MismatchHandler = std::function<void(const std::string& why)>;

  // Unseeded, the source starts from the clock, as the game does on a phone.
  Random() : Random(ClockSeed()) { seeded_ = false; }
  explicit Random(uint64_t seed)
      : engine_(seed), seedSource_(seed ^ 0x9E3779B97F4A7C15ull), noise_(seed ^ 0xD1B54A32D192ED03ull) {}

  void Seed(uint64_t seed) {
    engine_.seed(seed);
    seedSource_.seed(seed ^ 0x9E3779B97F4A7C15ull);
    noise_.seed(seed ^ 0xD1B54A32D192ED03ull);
    seeded_ = true;
  }
  // Uniform in [0, 1) from a stream of its own, for timing noise (the network's back-off):
  // queued values never stand in for it and it leaves the game's draws as they were.
  double Noise() { return std::uniform_real_distribution<double>(0.0, 1.0)(noise_); }
  // Uniform in [minInclusive, maxExclusive); returns minInclusive when the range is empty.
  int Range(int minInclusive, int maxExclusive) { return Draw(engine_, minInclusive, maxExclusive); }

  // A fresh generator seeded from the clock (from the seed source in seeded runs, so they repeat).
  Generator NewGenerator() { return Generator(this, seeded_ ? seedSource_() : ClockSeed() ^ seedSource_()); }

  void Queue(int value) { queued_.push_back(value); }
  size_t QueuedCount() const { return queued_.size(); }
  void OnMismatch(MismatchHandler h) { onMismatch_ = std::move(h); }

 private:
  friend class Generator;
  template <class Eng>
  int Draw(Eng& eng, int lo, int hi) {
    if (!queued_.empty()) {
      int v = queued_.front();
      queued_.pop_front();
      if (v >= lo && v < hi) return v;
      if (onMismatch_)
        onMismatch_("queued value " + std::to_string(v) + " is outside the draw's range [" + std::to_string(lo) +
                    ", " + std::to_string(hi) + ")");
      // fall through to a real draw so the game carries on
    }
    if (hi <= lo) return lo;
    std::uniform_int_distribution<int64_t> d(lo, static_cast<int64_t>(hi) - 1);
    return static_cast<int>(d(eng));
  }

  static uint64_t ClockSeed() {
    return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }

  std::mt19937_64 engine_;
  std::mt19937_64 seedSource_;
  std::mt19937_64 noise_;
  bool seeded_ = true;
  std::deque<int> queued_;
  MismatchHandler onMismatch_;
};

inline int Generator::Next(int minInclusive, int maxExclusive) {
  return owner_->Draw(engine_, minInclusive, maxExclusive);
}

}  // namespace qv
