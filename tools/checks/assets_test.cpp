// Checks on the committed art and sound: every name the game refers to is there, every
// file loads the way the game loads it, and the clips still match their generator.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// QV_ASSETS wins whenever it is set, even to an empty value; QV_DEFAULT_ASSETS, fixed when the
// test is built, is used otherwise.
fs::path Assets() {
  const char* dir = std::getenv("QV_ASSETS");
  return dir ? fs::path(dir) : fs::path(QV_DEFAULT_ASSETS);
}

// Binary mode keeps the WAV bytes untouched. A file that cannot be opened gives an empty string
// instead of an error, which ReadWav then rejects as too short.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sprites the scenes and controllers name.
const std::vector<std::string> kSprites = {
    "cardBack", "faceThief", "faceRobber", "facePolice", "faceMaster", "cardWho", "cardEmpty", "emptyCardImg", "cardStack",
    "CorrectImg", "WrongImg", "MisseedImg", "smile", "sad", "missedPolice", "CorrectImgBangla", "WrongImgBangla",
    "MisseedImgBangla", "smileBangla", "sadBangla", "missedPoliceBangla", "wheel", "wheelBangla", "wheelPointer", "logo",
    "logoBangla", "boardTitle", "boardTitleBangla", "roomLogo", "roomLogoBangla", "greeting", "greetingBangla", "hand",
    "turnGlow", "timerRing", "timerRingBack", "gaugeFill", "gaugeBack", "chestClosed", "chestOpen", "coin", "coinStack",
    "medalTime", "medalScore", "medalLevel", "star", "sparkle", "burst", "shine", "buttonPrimary", "buttonSecondary",
    "buttonRound", "buttonDisabled", "buttonDanger", "buttonGreen", "panel", "panelDark", "table", "toastPanel",
    "emojiBubble", "plus100", "iconSoundOn", "iconSoundOff", "arrowLeft", "arrowRight", "iconClose", "iconSettings",
    "iconHelp", "iconLeaderboard", "iconAchievements", "iconShare", "iconExit", "avatarFrame", "avatarUnknown",
    "clockFace", "clockHourHand", "clockMinHand", "ribbon", "inputField", "toggleOn", "toggleOff", "radioOn", "radioOff",
    "spinner", "rank1", "rank2", "rank3", "rank4"};

// File stems, to which the sound test adds ".wav", so the odd spellings have to stay as they are
// in sfxgen's Clips(). That table also makes uiTap, cardFlip and cardShuffle, which only the
// generator comparison below covers.
const std::vector<std::string> kClips = {
    "startGameSound", "playerTurn", "businessmanMusic", "copMusic", "catchTheTheifNowMusic", "correctAnsS", "wrongAnsS",
    "missedChance", "popMsg", "gameOverS", "rollSound", "acievement", "dailyBonus", "openSound", "win", "jakcpot",
    "nothing", "videoSound", "hnym", "menuMusic", "settingsMusic"};

// Looks at the direct children of the three folders, in whatever order the file system gives them.
// A missing folder throws, which gtest reports as a failed test.
std::vector<fs::path> SpriteFiles() {
  std::vector<fs::path> files;
  for (const auto* dir : {"sprites", "resources/avatar", "resources/emoj"})
    for (const auto& e : fs::directory_iterator(Assets() / dir))
      if (e.path().extension() == ".svg" || e.path().extension() == ".png") files.push_back(e.path());
  return files;
}

TEST(Art, EveryNamedSpriteExistsOnce) {
  for (const auto& name : kSprites) {
    const bool svg = fs::exists(Assets() / "sprites" / (name + ".svg"));
    const bool png = fs::exists(Assets() / "sprites" / (name + ".png"));
    EXPECT_TRUE(svg || png) << name << " is missing";
    EXPECT_FALSE(svg && png) << name << " exists as both SVG and PNG; the game would pick one at random";
  }
}

// The std::set sorts the stems as text and folds an SVG and a PNG of one name into one entry.
// Two-digit padding makes text order equal number order. If 02 is missing, "03" is compared with
// "02" and each later name fails too.
TEST(Art, SpriteSetsAreNumberedInOrder) {
  for (const auto* set : {"avatar", "emoj"}) {
    std::set<std::string> stems;
    for (const auto& e : fs::directory_iterator(Assets() / "resources" / set)) stems.insert(e.path().stem().string());
    ASSERT_GE(stems.size(), 8u) << set;
    int i = 0;
    for (const auto& s : stems) {
      char want[16];
      std::snprintf(want, sizeof want, "%02d", i++);
      EXPECT_EQ(s, want) << set << ": sorted names must be 00, 01, ... without gaps";
    }
  }
}

// nanosvg silently drops these, so a sprite using them comes out wrong or blank.
TEST(Art, SvgUsesOnlyWhatTheLoaderDraws) {
  for (const auto& f : SpriteFiles()) {
    if (f.extension() != ".svg") continue;
    const std::string text = Slurp(f);
    // A plain text search, so a match inside an XML comment counts as well, and "<text" also
    // catches "<textPath".
    for (const char* bad : {"<text", "<use", "<style", "<filter", "clipPath", "class=", "<pattern", "<image"})
      EXPECT_EQ(text.find(bad), std::string::npos) << f.filename() << " uses " << bad;
  }
}

TEST(Art, EverySpriteLoadsWithInk) {
  // IMG_Init returns a bit mask of the formats that are ready, so 0 here means PNG support did not
  // load.
  ASSERT_NE(IMG_Init(IMG_INIT_PNG), 0);
  for (const auto& f : SpriteFiles()) {
    SDL_Surface* raw = IMG_Load(f.string().c_str());
    ASSERT_NE(raw, nullptr) << f.filename() << ": " << IMG_GetError();
    // RGBA32 means the bytes R, G, B, A in that order on any machine, which is what puts alpha at
    // offset 3 in the count below.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->w, 32) << f.filename();
    EXPECT_GE(s->h, 32) << f.filename();
    long opaque = 0;
    const auto* px = static_cast<const Uint8*>(s->pixels);
    // Rows are stepped by pitch, not by w * 4, because SDL may pad them. Alpha of 16 or less
    // counts as empty.
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) opaque += px[y * s->pitch + x * 4 + 3] > 16;
    // Thin art (clock hands, rings) still covers well over 0.5% of its box.
    EXPECT_GT(opaque * 200, static_cast<long>(s->w) * s->h) << f.filename() << " is (nearly) blank";
    SDL_FreeSurface(s);
  }
  IMG_Quit();
}

// ok turns true only once a data chunk has been read after a fmt chunk, so a default Wav stands
// for a file that could not be read.
struct Wav {
  bool ok = false;
  uint32_t rate = 0;
  uint16_t channels = 0, bits = 0, format = 0;
  std::vector<int16_t> samples;
};

// Little-endian read; the caller makes sure four bytes are there. The unsigned char casts stop
// bytes from 0x80 up from being sign-extended over the others. Bytes 22 56 00 00 (hex) give
// 0x5622, which is 22050.
uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// Walks the RIFF chunks rather than assuming the 44-byte layout.
Wav ReadWav(const fs::path& p) {
  Wav w;
  const std::string d = Slurp(p);
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
  bool fmt = false;
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t len = U32(d, at + 4);
    // A chunk that claims more bytes than the file holds ends the walk before anything is read
    // from it.
    if (at + 8 + len > d.size()) return w;
    if (d.compare(at, 4, "fmt ") == 0 && len >= 16) {
      w.format = U16(d, at + 8);
      w.channels = U16(d, at + 10);
      w.rate = U32(d, at + 12);
      w.bits = U16(d, at + 22);
      fmt = true;
    } else if (d.compare(at, 4, "data") == 0 && fmt) {
      // Pairs of bytes are taken as 16-bit samples whatever w.bits says; the caller checks bits
      // itself. An odd last byte is dropped.
      for (size_t i = 0; i + 1 < len; i += 2) w.samples.push_back(static_cast<int16_t>(U16(d, at + 8 + i)));
      w.ok = true;
    }
    // RIFF pads chunks to an even length without counting the pad byte: a chunk of 5 bytes moves
    // on by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return w;
}

TEST(Sound, EveryClipIsQuietMonoPcm) {
  uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(Assets() / "sounds")) total += e.file_size();
  EXPECT_LT(total, 3u * 1024 * 1024) << "the sounds folder should stay small";
  for (const auto& name : kClips) {
    const Wav w = ReadWav(Assets() / "sounds" / (name + ".wav"));
    ASSERT_TRUE(w.ok) << name << ".wav is missing or not a WAV file";
    // Format 1 is uncompressed PCM, the only layout for which the sample values below make sense.
    EXPECT_EQ(w.format, 1) << name;
    EXPECT_EQ(w.channels, 1) << name;
    EXPECT_EQ(w.bits, 16) << name;
    EXPECT_TRUE(w.rate == 22050 || w.rate == 44100) << name;
    ASSERT_FALSE(w.samples.empty()) << name;
    int peak = 0;
    // Widened to int first, since 32768, the size of the lowest sample, does not fit in int16_t.
    // sfxgen scales its loudest clips to 0.5, a peak of about 16384, which stays under the limit
    // below.
    for (int16_t s : w.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 1000) << name << " is silent";
    EXPECT_LT(peak, 20000) << name << " is too loud for a casual game";
  }
}

// The committed clips must be what the generator makes today, or a change to the
// tool was never run (allowing one step of rounding between libm versions).
TEST(Sound, ClipsMatchTheirGenerator) {
  // The process id keeps test runs that overlap from writing into each other's folder.
  const fs::path out = fs::temp_directory_path() / ("qv_sfx_" + std::to_string(::getpid()));
  const std::string cmd = std::string("\"") + QV_SFXGEN + "\" \"" + out.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Driven by what the generator wrote, so a committed file it does not make is not compared.
  for (const auto& e : fs::directory_iterator(out)) {
    const Wav made = ReadWav(e.path());
    const Wav committed = ReadWav(Assets() / "sounds" / e.path().filename());
    ASSERT_TRUE(committed.ok) << e.path().filename() << " is generated but not committed";
    ASSERT_EQ(made.samples.size(), committed.samples.size()) << e.path().filename();
    size_t off = 0;
    // int16_t operands are promoted to int, so the subtraction cannot overflow. A difference of 1
    // is let through, 2 counts.
    for (size_t i = 0; i < made.samples.size(); ++i) off += std::abs(made.samples[i] - committed.samples[i]) > 1;
    EXPECT_EQ(off, 0u) << e.path().filename() << " differs from the generator's output; rerun sfxgen";
  }
  // Reached after failed EXPECTs too, but a failed ASSERT returns earlier and leaves the folder in
  // place for a look.
  fs::remove_all(out);
}

}  // namespace
