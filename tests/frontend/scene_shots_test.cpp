// Every scene in the assets renders headless, in English and in Bangla, through the real
// `qorvane-drive shot`, to a picture that is not blank. Scenes are found when the test runs.
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

// Runs the driver program as a child process for each scene found in two asset folders, then
// judges the two PNG files each run leaves behind. The test writes a short script per scene,
// RunDriver starts the program on it and waits, and DistinctColours reads the pictures afterwards.
// When a run fails, its log goes into the failure message and the loop moves on to the next scene.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Returns the child's exit code, or -1 when it could not be started or was ended by a signal.
// posix_spawn does not search PATH, so the first argument must be a path to the program.
int RunDriver(const std::vector<std::string>& args, const std::string& logFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: descriptor 1 must already be the log when it is
  // copied to 2, or errors would miss the log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Distinct colours in the picture, counted up to LIMIT; 0 when it cannot be read.
size_t DistinctColours(const std::string& png, size_t limit) {
  SDL_Surface* raw = IMG_Load(png.c_str());
  if (!raw) return 0;
  // Converting to one 32-bit format lets the loop read each pixel as a uint32_t, whatever format
  // the PNG was loaded in.
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(raw);
  if (!s) return 0;
  std::set<uint32_t> seen;
  for (int y = 0; y < s->h && seen.size() < limit; ++y) {
    // Rows lie pitch bytes apart, which can be more than four times the width, so the offset is
    // taken in bytes before the cast.
    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w && seen.size() < limit; ++x) seen.insert(row[x]);
  }
  // Read before the surface is freed. A picture of any other size counts as 0 colours and so fails
  // as an unreadable one does.
  bool rightSize = s->w == 1280 && s->h == 720;
  SDL_FreeSurface(s);
  return rightSize ? seen.size() : 0;
}

std::vector<std::string> Scenes(const fs::path& assets) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a missing scenes folder gives an empty list instead of an
  // exception.
  for (auto& e : fs::directory_iterator(assets / "scenes", ec))
    if (e.path().extension() == ".json" && e.path().stem() != "build") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SceneShots, EverySceneRendersInBothLanguages) {
  const char* gameAssets = std::getenv("QV_ASSETS");
  ASSERT_NE(gameAssets, nullptr);
  fs::path out = fs::temp_directory_path() / ("qv-shots-" + std::to_string(getpid()));
  fs::create_directories(out);
  size_t shot = 0;
  for (fs::path assets : {fs::path(gameAssets), fs::path(QV_FRONTEND_ASSETS)}) {
    for (auto& name : Scenes(assets)) {
      SCOPED_TRACE("scene " + name + " in " + assets.string());
      std::string en = (out / (name + "-en.png")).string(), bn = (out / (name + "-bn.png")).string();
      std::string script = (out / (name + ".drive")).string(), log = (out / (name + ".log")).string();
      // The temporary stream closes at the end of this statement, so the whole script is on disk
      // before the driver opens it. The scene is opened again after the language is set, so the
      // second shot shows it started in that language.
      std::ofstream(script) << "scene " << name << "\nframes 3\nshot " << en << "\n"
                            << "set langsys int 1\nscene " << name << "\nframes 3\nshot " << bn << "\n";
      int rc = RunDriver({QV_DRIVE, "--assets", assets.string(), "--seed", "1", "--script", script}, log);
      if (rc != 0) {
        ADD_FAILURE() << "scene " << name << " did not render (driver exit " << rc << "):\n" << Slurp(log);
        continue;
      }
      for (auto& png : {en, bn}) {
        // Counting stops at 64, so a result of 64 means that many or more.
        size_t colours = DistinctColours(png, 64);
        EXPECT_GE(colours, 64u) << png << " looks blank (" << colours << " colours)";
        ++shot;
      }
    }
  }
  EXPECT_GE(shot, 4u) << "the front end's own scenes were not found";
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace
