// sfxgen: writes every sound clip of the game as 16-bit PCM mono WAV.
// Deterministic (fixed seeds, no clock), standard library only, so the committed
// clips can be rebuilt bit for bit: `sfxgen OUTDIR`.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Samples per second for all clips. Times are given in seconds and turned into sample counts by
// Samples().
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Buffer = std::vector<double>;

// Small LCG: the same noise on every machine, unlike std::rand.
struct Noise {
  // Wraps modulo 2^32 by unsigned arithmetic, which is part of the generator.
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed) {}
  double Next() {
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones of an LCG. The 24 left, divided by 2^23, cover 0
    // up to 2, so the result lies in [-1, 1). From state 0 the first value is about -0.528.
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// Note 69 is 440 Hz and 12 steps double the frequency, so 81 gives 880 Hz.
double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

int Samples(double seconds) { return static_cast<int>(std::lround(seconds * kRate)); }

// Adds src into dst at offset; with wrap, what runs past the end continues at the
// start, which makes a music buffer loop without a seam.
void Mix(Buffer& dst, const Buffer& src, double at, double gain, bool wrap = false) {
  // The offset becomes a size_t, so it must not be negative.
  const int start = Samples(at);
  for (size_t i = 0; i < src.size(); ++i) {
    size_t j = static_cast<size_t>(start) + i;
    // dst is not grown: without wrap the rest of src is cut, which is why the Silence() a clip
    // starts from fixes its length. With wrap, index 11 in a buffer of 10 lands on 1; dst must not
    // be empty then.
    if (j >= dst.size()) {
      if (!wrap) break;
      j %= dst.size();
    }
    dst[j] += src[i] * gain;
  }
}

// A new value needs a case in both switches of Note; without one in the second, v stays 0 and the
// note is silent.
enum class Timbre { Bell, Marimba, Pluck, Pad, Flute, Bass };

// One note with its own envelope. Soft timbres only: sines with a few partials.
Buffer Note(double midi, double length, Timbre timbre) {
  const double f = Midi(midi);
  // attack is the rise time in seconds, decay the exponential rate per second, and tail the
  // seconds of fade added after the held part.
  double attack = 0.005, decay = 6.0, tail = 0.25;
  switch (timbre) {
    case Timbre::Bell: decay = 3.5; tail = 0.6; break;
    case Timbre::Marimba: decay = 9.0; tail = 0.15; break;
    case Timbre::Pluck: decay = 5.0; tail = 0.2; break;
    case Timbre::Pad: attack = 0.12; decay = 0.0; tail = 0.35; break;
    case Timbre::Flute: attack = 0.04; decay = 0.8; tail = 0.12; break;
    case Timbre::Bass: attack = 0.01; decay = 2.5; tail = 0.12; break;
  }
  // The result is longer than asked by the tail: a Bell of 0.15 s takes 0.75 s.
  const int n = Samples(length + tail);
  const int held = Samples(length);
  Buffer out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // With decay 0, as for Pad, the second factor stays 1 and the note holds its level until the
    // release.
    double env = std::min(1.0, t / attack) * std::exp(-decay * t);
    // A straight fade from the end of the held part down to zero, so the note does not stop with a
    // click. tail is above 0 in every case, which keeps n - held from being 0.
    if (i > held) env *= std::max(0.0, 1.0 - static_cast<double>(i - held) / (n - held));
    const double p = 2.0 * kPi * f * t;
    double v = 0.0;
    switch (timbre) {
      case Timbre::Bell:
        // The upper partials die faster than the fundamental, so the tone starts bright and turns
        // pure. 3.01 instead of 3 puts the last one slightly out of tune, as in a struck bell.
        v = std::sin(p) + 0.35 * std::sin(2.0 * p) * std::exp(-4.0 * t) + 0.18 * std::sin(3.01 * p) * std::exp(-6.0 * t);
        break;
      case Timbre::Marimba:
        v = std::sin(p) + 0.25 * std::sin(4.0 * p) * std::exp(-25.0 * t);
        break;
      case Timbre::Pluck:
        v = std::sin(p) + 0.3 * std::sin(2.0 * p) * std::exp(-8.0 * t) + 0.1 * std::sin(3.0 * p) * std::exp(-12.0 * t);
        break;
      case Timbre::Pad:
        // The second sine is 0.3% sharp and drifts against the first; at 440 Hz that is a slow
        // beat of about 1.3 per second.
        v = 0.6 * std::sin(p) + 0.3 * std::sin(1.003 * p) + 0.15 * std::sin(2.0 * p);
        break;
      case Timbre::Flute:
        // The inner sine shifts the phase five times a second, a light vibrato.
        v = std::sin(p + 0.08 * std::sin(2.0 * kPi * 5.0 * t)) + 0.12 * std::sin(2.0 * p);
        break;
      case Timbre::Bass:
        v = std::sin(p) + 0.2 * std::sin(2.0 * p);
        break;
    }
    out[static_cast<size_t>(i)] = v * env;
  }
  return out;
}

// A sine whose pitch glides from f0 to f1 (bubble pops, swishes).
Buffer Glide(double f0, double f1, double length, double decay) {
  const int n = Samples(length);
  Buffer out(static_cast<size_t>(n));
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double k = t / length;
    // Moves by equal ratios, so the pitch rises or falls evenly to the ear. From 420 to 1300 Hz
    // the midpoint is about 739 Hz, not 860. Both ends must be above 0.
    const double f = f0 * std::pow(f1 / f0, k);
    // The phase is summed sample by sample; computing it as frequency times t would give the wrong
    // pitch while f changes.
    phase += 2.0 * kPi * f / kRate;
    // The factor 1 - k pulls the level down to zero at the end whatever the decay is.
    const double env = std::min(1.0, t / 0.004) * std::exp(-decay * t) * (1.0 - k);
    out[static_cast<size_t>(i)] = std::sin(phase) * env;
  }
  return out;
}

// Band-limited noise burst: a one-pole low-pass over white noise.
Buffer Hiss(double length, double cutoff, double decay, uint32_t seed) {
  Noise noise(seed);
  const int n = Samples(length);
  Buffer out(static_cast<size_t>(n));
  // Share of the previous output kept in each step. A higher cutoff keeps less and lets more noise
  // through: about 0.77 at 900 Hz, 0.43 at 3000 Hz.
  const double a = std::exp(-2.0 * kPi * cutoff / kRate);
  double lp = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    lp = (1.0 - a) * noise.Next() + a * lp;
    const double env = std::min(1.0, t / 0.01) * std::exp(-decay * t);
    // The filter takes level away and 3.0 gives some back. Values may pass 1 here, since Finish
    // rescales the whole clip.
    out[static_cast<size_t>(i)] = lp * env * 3.0;
  }
  return out;
}

// A wooden tick: a short damped sine with a breath of noise.
Buffer Tick(double freq, uint32_t seed) {
  // The glide lasts 35 ms and the noise 12 ms, so Mix cuts nothing off.
  Buffer out = Glide(freq, freq * 0.8, 0.035, 90.0);
  Buffer click = Hiss(0.012, 3000.0, 300.0, seed);
  Mix(out, click, 0.0, 0.5);
  return out;
}

// Scales the clip so its peak sits at `peak` and fades the very ends to avoid clicks.
void Finish(Buffer& b, double peak, bool loop) {
  double m = 0.0;
  for (double v : b) m = std::max(m, std::abs(v));
  // An all-zero buffer is left alone, as there is no peak to divide by.
  if (m > 0.0)
    for (double& v : b) v *= peak / m;
  // A loop runs from its last sample straight into its first, so a fade would be heard as a dip at
  // each repeat.
  if (loop) return;
  // About 10 ms, or a quarter of a very short clip. The loop counts back from the last sample,
  // which becomes 0.
  const int fade = std::min<int>(Samples(0.01), static_cast<int>(b.size()) / 4);
  for (int i = 0; i < fade; ++i) b[b.size() - 1 - static_cast<size_t>(i)] *= static_cast<double>(i) / fade;
}

bool WriteWav(const std::filesystem::path& path, const Buffer& b) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  // Bytes go out one by one, lowest first, so the file is the same whatever the byte order of the
  // machine.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](uint16_t v) { out.put(static_cast<char>(v & 0xFF)); out.put(static_cast<char>(v >> 8)); };
  const uint32_t dataBytes = static_cast<uint32_t>(b.size() * 2);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, plus the samples.
  out.write("RIFF", 4); u32(36 + dataBytes); out.write("WAVE", 4);
  // In order: chunk length, PCM, one channel, sample rate, bytes per second, bytes per frame, bits
  // per sample.
  out.write("fmt ", 4); u32(16); u16(1); u16(1); u32(kRate); u32(kRate * 2); u16(2); u16(16);
  out.write("data", 4); u32(dataBytes);
  for (double v : b) {
    // Without the clamp a value beyond 1 would wrap to the opposite sign in int16_t. Scaling by
    // 32767 maps 1.0 and -1.0 to 32767 and -32767.
    const double c = std::clamp(v, -1.0, 1.0);
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0))));
  }
  return static_cast<bool>(out);
}

// Plays a line of (note, beats) at a tempo; note < 0 is a rest.
struct Step { double note; double beats; };
// start is in seconds and beat is the length of one beat in seconds. A note is held for 90% of its
// beats and its tail rings into the next one.
void Line(Buffer& dst, const std::vector<Step>& steps, double start, double beat, Timbre timbre, double gain, bool wrap = false) {
  double at = start;
  for (const auto& s : steps) {
    if (s.note >= 0) Mix(dst, Note(s.note, s.beats * beat * 0.9, timbre), at, gain, wrap);
    // Rests advance the time as well. With a beat of 0.08, steps of 0.5, 0.5, 0.5 and 1 start at
    // 0, 0.04, 0.08 and 0.12 s.
    at += s.beats * beat;
  }
}

Buffer Silence(double seconds) { return Buffer(static_cast<size_t>(Samples(seconds)), 0.0); }

// ---- the clips ----

Buffer StartGame() {
  // The last bell starts at 0.12 s and would ring for about 0.67 s; Mix cuts it at 0.48 and Finish
  // smooths the cut.
  Buffer b = Silence(0.48);
  Line(b, {{72, 0.5}, {76, 0.5}, {79, 0.5}, {84, 1.0}}, 0.0, 0.08, Timbre::Bell, 0.5);
  Finish(b, 0.5, false);
  return b;
}

Buffer PlayerTurn() {
  Buffer b = Silence(0.4);
  Mix(b, Note(79, 0.08, Timbre::Marimba), 0.0, 0.6);
  Mix(b, Note(84, 0.15, Timbre::Bell), 0.09, 0.5);
  Finish(b, 0.42, false);
  return b;
}

Buffer Businessman() {
  // A cheerful swing lick with coins on top: the Master shows his crown.
  Buffer b = Silence(1.7);
  const double beat = 0.14;
  Line(b, {{67, 1}, {71, 1}, {74, 1}, {79, 2}, {76, 1}, {79, 4}}, 0.0, beat, Timbre::Marimba, 0.5);
  Line(b, {{43, 2}, {50, 2}, {47, 2}, {43, 4}}, 0.0, beat, Timbre::Bass, 0.45);
  // The coins alternate between notes 91 and 94 and start at 0.84 s, which is beat 6, together
  // with the last note of the tune.
  for (int i = 0; i < 4; ++i) Mix(b, Note(91 + (i % 2) * 3, 0.05, Timbre::Bell), 0.84 + i * 0.07, 0.22);
  Finish(b, 0.5, false);
  return b;
}

Buffer Cop() {
  // Two-tone call in soft sines, then a short march answer.
  Buffer b = Silence(1.5);
  // The four calls start at 0, 0.18, 0.36 and 0.54 s; the march comes in at 0.78 while the last
  // one fades.
  for (int i = 0; i < 2; ++i) {
    Mix(b, Note(76, 0.16, Timbre::Flute), i * 0.36, 0.45);
    Mix(b, Note(71, 0.16, Timbre::Flute), i * 0.36 + 0.18, 0.45);
  }
  Line(b, {{67, 1}, {67, 1}, {72, 2}}, 0.78, 0.14, Timbre::Pluck, 0.5);
  Line(b, {{48, 1}, {43, 1}, {48, 2}}, 0.78, 0.14, Timbre::Bass, 0.4);
  Finish(b, 0.5, false);
  return b;
}

Buffer CatchTheThief() {
  // Tiptoe suspense: low plucks creeping up chromatically, a question at the end.
  Buffer b = Silence(2.1);
  const double beat = 0.16;
  Line(b, {{45, 1}, {-1, 1}, {46, 1}, {-1, 1}, {47, 1}, {-1, 1}, {48, 1}, {-1, 1}}, 0.0, beat, Timbre::Bass, 0.6);
  // Each pair of plucks falls on a bass note, on beats 0, 2 and 4, and climbs a semitone with it.
  // Changing a rest in one line pulls the two apart.
  Line(b, {{69, 0.5}, {72, 0.5}, {-1, 1}, {70, 0.5}, {73, 0.5}, {-1, 1}, {71, 0.5}, {74, 0.5}, {-1, 1}, {75, 1}, {79, 3}}, 0.0, beat,
       Timbre::Pluck, 0.35);
  Finish(b, 0.48, false);
  return b;
}

Buffer Correct() {
  Buffer b = Silence(0.5);
  Line(b, {{76, 0.5}, {79, 0.5}, {84, 0.5}, {88, 1.5}}, 0.0, 0.075, Timbre::Bell, 0.5);
  Finish(b, 0.5, false);
  return b;
}

Buffer Wrong() {
  Buffer b = Silence(0.5);
  Mix(b, Note(62, 0.12, Timbre::Pluck), 0.0, 0.5);
  Mix(b, Note(57, 0.22, Timbre::Pluck), 0.15, 0.5);
  // Note 57 is 220 Hz, so the glide starts in tune with the pluck that begins at the same moment
  // and then sags below it.
  Mix(b, Glide(220, 180, 0.3, 4.0), 0.15, 0.25);
  Finish(b, 0.45, false);
  return b;
}

Buffer Missed() {
  Buffer b = Silence(0.7);
  Line(b, {{72, 1}, {68, 1}, {65, 2}}, 0.0, 0.12, Timbre::Marimba, 0.5);
  // Starts with the third note, at 2 x 0.12 = 0.24 s, and ends at 0.69, just inside the buffer.
  Mix(b, Glide(523, 300, 0.45, 3.0), 0.24, 0.2);
  Finish(b, 0.42, false);
  return b;
}

Buffer PopMsg() {
  // The glide itself is the buffer here, so its 0.11 s is the length of the clip.
  Buffer b = Glide(420, 1300, 0.11, 20.0);
  Finish(b, 0.4, false);
  return b;
}

Buffer GameOver() {
  Buffer b = Silence(2.4);
  const double beat = 0.16;
  // Eight beats come before the final 84; the bass line below also adds up to eight before its
  // last 48, so both land at 1.28 s.
  Line(b, {{72, 1}, {74, 1}, {76, 1}, {77, 1}, {79, 2}, {76, 1}, {79, 1}, {84, 6}}, 0.0, beat, Timbre::Bell, 0.45);
  Line(b, {{48, 4}, {53, 2}, {55, 2}, {48, 6}}, 0.0, beat, Timbre::Bass, 0.4);
  Line(b, {{64, 6}, {67, 8}}, 0.0, beat, Timbre::Pad, 0.15);
  Finish(b, 0.5, false);
  return b;
}

Buffer Roll() {
  // Pegs ticking on a wheel that slows down; long enough for the slowest spin, the
  // game stops it when the wheel rests.
  Buffer b = Silence(7.0);
  double at = 0.0, gap = 0.035;
  uint32_t seed = 7;
  while (at < 6.8) {
    // A new seed for each tick varies its noise, while the fixed first seed keeps the clip
    // repeatable.
    Mix(b, Tick(1500.0, seed++), at, 0.5);
    at += gap;
    // Each gap is 2.2% longer than the one before: from 0.035 s it has grown to about 0.18 s when
    // the loop ends at 6.8 s.
    gap = std::min(0.28, gap * 1.022);
  }
  Finish(b, 0.35, false);
  return b;
}

Buffer Achievement() {
  Buffer b = Silence(1.4);
  Line(b, {{72, 1}, {76, 1}, {79, 1}, {84, 1}, {88, 1}, {91, 4}}, 0.0, 0.09, Timbre::Bell, 0.45);
  // Line plays one note after another, so the two-note pad chord takes two calls.
  Line(b, {{60, 8}}, 0.0, 0.09, Timbre::Pad, 0.2);
  Line(b, {{64, 8}}, 0.0, 0.09, Timbre::Pad, 0.15);
  Finish(b, 0.5, false);
  return b;
}

// b is taken by value, so the coins reach the clip only if the caller assigns the result back.
Buffer Coins(int count, double start, double spacing, Buffer b, uint32_t seed) {
  Noise n(seed);
  for (int i = 0; i < count; ++i) {
    // Next() + 1 lies in [0, 2), so the floor gives 0 to 5 and the pitch is a whole note from 93
    // to 98. The second ping follows five semitones higher, 45 ms later.
    const double pitch = 93 + std::floor((n.Next() + 1.0) * 3.0);
    Mix(b, Note(pitch, 0.04, Timbre::Bell), start + i * spacing, 0.25);
    Mix(b, Note(pitch + 5, 0.04, Timbre::Bell), start + i * spacing + 0.045, 0.18);
  }
  return b;
}

Buffer DailyBonus() {
  Buffer b = Silence(0.9);
  Line(b, {{79, 1}, {84, 1}, {88, 2}}, 0.0, 0.1, Timbre::Marimba, 0.45);
  b = Coins(4, 0.3, 0.1, b, 11);
  Finish(b, 0.5, false);
  return b;
}

Buffer Open() {
  // Lid creak (a soft rising hiss) and the latch.
  Buffer b = Silence(0.6);
  Mix(b, Hiss(0.45, 900.0, 3.0, 5), 0.0, 0.4);
  Mix(b, Glide(180, 320, 0.4, 2.0), 0.0, 0.3);
  // The latch falls at 0.42 s, just after the rising glide has ended at 0.4.
  Mix(b, Tick(700.0, 9), 0.42, 0.6);
  Finish(b, 0.42, false);
  return b;
}

Buffer Win() {
  Buffer b = Silence(1.3);
  Line(b, {{72, 1}, {76, 1}, {79, 1}, {84, 3}}, 0.0, 0.11, Timbre::Marimba, 0.5);
  Line(b, {{48, 3}, {55, 3}}, 0.0, 0.11, Timbre::Bass, 0.35);
  b = Coins(5, 0.35, 0.09, b, 21);
  Finish(b, 0.5, false);
  return b;
}

Buffer Jackpot() {
  Buffer b = Silence(2.4);
  const double beat = 0.1;
  Line(b, {{72, 1}, {76, 1}, {79, 1}, {84, 1}, {79, 1}, {84, 1}, {88, 2}, {91, 6}}, 0.0, beat, Timbre::Bell, 0.45);
  Line(b, {{48, 2}, {52, 2}, {55, 2}, {60, 8}}, 0.0, beat, Timbre::Bass, 0.35);
  // The 14 coins run from 0.5 to about 1.6 s, over the end of the tune.
  b = Coins(14, 0.5, 0.085, b, 33);
  Finish(b, 0.5, false);
  return b;
}

Buffer Nothing() {
  Buffer b = Silence(0.8);
  Mix(b, Note(67, 0.18, Timbre::Flute), 0.0, 0.45);
  Mix(b, Note(63, 0.35, Timbre::Flute), 0.22, 0.45);
  Finish(b, 0.4, false);
  return b;
}

Buffer VideoReward() {
  Buffer b = Silence(0.9);
  Line(b, {{81, 1}, {88, 3}}, 0.0, 0.1, Timbre::Bell, 0.5);
  b = Coins(3, 0.2, 0.1, b, 41);
  Finish(b, 0.48, false);
  return b;
}

Buffer Greeting() {
  // A festive little tune for the new-year greeting.
  Buffer b = Silence(4.4);
  const double beat = 0.2;
  // Tune, bass and pad each add up to 16 beats, 3.2 s, so they end together; the coins follow at
  // 3.3. Keep the sums equal when changing a line.
  Line(b, {{67, 1}, {72, 1}, {72, 0.5}, {74, 0.5}, {72, 0.5}, {71, 0.5}, {69, 1}, {69, 1}, {69, 1}, {74, 1}, {74, 0.5},
           {76, 0.5}, {74, 0.5}, {72, 0.5}, {71, 1}, {67, 1}, {72, 4}},
       0.0, beat, Timbre::Marimba, 0.5);
  Line(b, {{48, 2}, {55, 2}, {53, 2}, {50, 2}, {55, 2}, {55, 2}, {48, 4}}, 0.0, beat, Timbre::Bass, 0.35);
  Line(b, {{64, 4}, {65, 4}, {62, 4}, {64, 4}}, 0.0, beat, Timbre::Pad, 0.12);
  b = Coins(6, 3.3, 0.1, b, 51);
  Finish(b, 0.48, false);
  return b;
}

// Four-bar loops: I-V-vi-IV, marimba tune over pad and plucked bass, quiet.
Buffer MenuLoop() {
  const double beat = 60.0 / 104.0;
  // Exactly 16 beats, about 9.23 s. Any other length would break the rhythm where the loop
  // restarts.
  Buffer b = Silence(16 * beat);
  const int roots[4] = {48, 55, 57, 53};             // C G Am F
  const int thirds[4] = {52, 59, 60, 57};
  const int fifths[4] = {55, 62, 64, 60};
  for (int bar = 0; bar < 4; ++bar) {
    const double t = bar * 4 * beat;
    // The root an octave down alternates with the fifth above it (-12 + 7 = -5). The five steps
    // fill the bar's four beats.
    Line(b, {{static_cast<double>(roots[bar] - 12), 1}, {-1, 0.5}, {static_cast<double>(roots[bar] - 5), 0.5},
             {static_cast<double>(roots[bar] - 12), 1}, {static_cast<double>(roots[bar] - 5), 1}},
         t, beat, Timbre::Bass, 0.35, true);
    // wrap is on for all voices, so the tails of bar four ring on under bar one.
    Mix(b, Note(thirds[bar], 3.8 * beat, Timbre::Pad), t, 0.08, true);
    Mix(b, Note(fifths[bar], 3.8 * beat, Timbre::Pad), t, 0.07, true);
  }
  Line(b, {{72, 1}, {76, 0.5}, {79, 1.5}, {76, 1}, {74, 1}, {71, 0.5}, {74, 1.5}, {79, 1}, {76, 1}, {72, 0.5}, {76, 1.5},
           {81, 1}, {77, 1}, {76, 1}, {74, 1}, {72, 1}},
       0.0, beat, Timbre::Marimba, 0.3, true);
  Finish(b, 0.3, true);
  return b;
}

Buffer SettingsLoop() {
  const double beat = 60.0 / 80.0;
  Buffer b = Silence(16 * beat);
  const int chord[4][3] = {{53, 57, 60}, {50, 53, 57}, {46, 50, 53}, {48, 52, 55}};  // F Dm Bb C
  for (int bar = 0; bar < 4; ++bar) {
    const double t = bar * 4 * beat;
    for (int k = 0; k < 3; ++k) Mix(b, Note(chord[bar][k], 3.9 * beat, Timbre::Pad), t, 0.07, true);
    Mix(b, Note(chord[bar][0] - 12, 1.8 * beat, Timbre::Bass), t, 0.3, true);
    Mix(b, Note(chord[bar][0] - 5, 1.8 * beat, Timbre::Bass), t + 2 * beat, 0.25, true);
    // Bells on the off-beats, half a beat after each count. k % 3 walks the three chord notes and
    // returns to the root for the fourth.
    for (int k = 0; k < 4; ++k) Mix(b, Note(chord[bar][k % 3] + 12, 0.5 * beat, Timbre::Bell), t + k * beat + 0.5 * beat, 0.1, true);
  }
  // The steps, with the closing rest, add up to the 16 beats of the buffer.
  Line(b, {{72, 2}, {69, 2}, {74, 1.5}, {72, 0.5}, {69, 2}, {70, 2}, {74, 2}, {72, 3}, {-1, 1}}, 0.0, beat, Timbre::Flute, 0.22,
       true);
  Finish(b, 0.26, true);
  return b;
}

// Extras for the front end's own use (button taps, card moves).
Buffer UiTap() {
  Buffer b = Silence(0.12);
  Mix(b, Note(84, 0.02, Timbre::Marimba), 0.0, 0.5);
  Finish(b, 0.3, false);
  return b;
}

Buffer CardFlip() {
  // The hiss sets the length of 0.14 s; the tick sits in its second half, from 0.07 to 0.105 s.
  Buffer b = Hiss(0.14, 2500.0, 30.0, 61);
  Mix(b, Tick(900.0, 62), 0.07, 0.5);
  Finish(b, 0.3, false);
  return b;
}

Buffer Shuffle() {
  Buffer b = Silence(1.9);
  // Fourteen flicks, the last from 1.69 to 1.78 s, each with its own seed, 70 to 83, so they do
  // not sound alike.
  for (int i = 0; i < 14; ++i) Mix(b, Hiss(0.09, 2800.0, 35.0, 70 + static_cast<uint32_t>(i)), i * 0.13, 0.6);
  Finish(b, 0.3, false);
  return b;
}

// name is the file stem, to which main adds ".wav".
struct Clip { const char* name; std::function<Buffer()> make; };

// The names become file names and are listed again in kClips of the assets test, so a rename has
// to be made in both places and in the committed files.
const std::vector<Clip>& Clips() {
  static const std::vector<Clip> clips = {
      {"startGameSound", StartGame}, {"playerTurn", PlayerTurn}, {"businessmanMusic", Businessman},
      {"copMusic", Cop}, {"catchTheTheifNowMusic", CatchTheThief}, {"correctAnsS", Correct},
      {"wrongAnsS", Wrong}, {"missedChance", Missed}, {"popMsg", PopMsg}, {"gameOverS", GameOver},
      {"rollSound", Roll}, {"acievement", Achievement}, {"dailyBonus", DailyBonus}, {"openSound", Open},
      {"win", Win}, {"jakcpot", Jackpot}, {"nothing", Nothing}, {"videoSound", VideoReward},
      {"hnym", Greeting}, {"menuMusic", MenuLoop}, {"settingsMusic", SettingsLoop}, {"uiTap", UiTap},
      {"cardFlip", CardFlip}, {"cardShuffle", Shuffle},
  };
  return clips;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sfxgen OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // With ec the call does not throw; if the folder cannot be made, the failure shows when WriteWav
  // cannot open its file.
  std::filesystem::create_directories(dir, ec);
  int failed = 0;
  for (const auto& clip : Clips()) {
    const Buffer b = clip.make();
    const auto path = dir / (std::string(clip.name) + ".wav");
    if (!WriteWav(path, b)) {
      std::fprintf(stderr, "sfxgen: cannot write %s\n", path.string().c_str());
      ++failed;
      // Goes on with the other clips, so one run names each file that failed. The exit code is
      // then 1, which the assets test takes as a failure.
      continue;
    }
    std::printf("%-24s %6.2f s\n", clip.name, static_cast<double>(b.size()) / kRate);
  }
  return failed == 0 ? 0 : 1;
}
