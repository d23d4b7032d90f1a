/*
 * Turns each call on the client into one JSON request, and the reply into plain values for the
 * caller's callback. The public methods build the request and hand it to Send, which connects when
 * needed and passes the callback to channel_; Poll later delivers the answers. Authenticate has to
 * succeed first for calls that need a player, since it fills the token_ those requests carry. Its
 * credential goes through the helpers at the top, which keep player id and secret in an owner-only
 * file. When the connection is lost, FailAll answers the waiting callbacks with an error.
 */
#include "services/games/games_client.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/log.h"
#include "services/net/protocol.h"
#include "services/net/transport.h"

namespace qv::games {

using nlohmann::json;

namespace {

// Fields of a reply, read without trusting their types (json::value throws on a mismatch).
std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// A missing field, a string and a number with a fraction such as 12.5 all read as 0, so a caller
// cannot tell them from a real 0.
std::int64_t Int(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}
bool Flag(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Lowercase digits only, which is what sodium_bin2hex writes in NewSecret; "AB" fails even with n
// = 2.
bool IsHex(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The player id is on the first line and the secret on the second, as StoreCredential writes them;
// later lines are ignored. A file that cannot be opened or has fewer than two lines returns
// quietly, while two lines of the wrong shape are logged.
std::optional<Credential> LoadCredential(const std::string& path) {
  std::ifstream in(path);
  Credential c;
  if (!in || !std::getline(in, c.player) || !std::getline(in, c.secret)) return std::nullopt;
  if (!IsHex(c.player, 32) || !IsHex(c.secret, 64)) {
    log::Error("The games credential in the data folder is damaged; signing in as a new player");
    return std::nullopt;
  }
  return c;
}

// The text goes to PATH.new first and replaces PATH only when complete, so a failure on the way
// leaves the old file as it was. A .new file left by an earlier run would keep its old mode when
// opened, so the mode is also set on the descriptor before any text is written.
bool WriteOwnerOnly(const std::string& path, const std::string& text) {
  std::error_code ec;
  // An error here is not reported by itself: without the folder the open below fails and returns
  // false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string tmp = path + ".new";
  // Owner-only from the first byte: the file is made with these permissions, not chmod-ed later.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  // A short write counts as a failure. The fsync comes before the rename so that the new name does
  // not point at text the disk has not yet received.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write
  // failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool StoreCredential(const std::string& path, const Credential& c) {
  return WriteOwnerOnly(path, c.player + "\n" + c.secret + "\n");
}

// Returns an empty string when libsodium cannot start. sodium_init gives 1 when it has already
// run, so only a negative result is an error and repeated calls work.
std::string NewSecret() {
  if (sodium_init() < 0) return {};
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  // Two digits for each of the 32 bytes and the closing zero: 2 * 32 + 1 = 65.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  sodium_memzero(b, sizeof b);
  return hex;
}

GamesClient::GamesClient() = default;
GamesClient::~GamesClient() = default;

void GamesClient::Connect() {
  // Without a data folder there is nowhere to keep the credential, and every start would make
  // a new player on the server: such a program (a test engine) stays signed out unless it was
  // given its own transport.
  if (!factory_ && credentialPath_.empty()) return;
  channel_.Connect(settings_, factory_);
}

// Connects on demand, so callers need no connect step. If there is still no connection after the
// send, the waiting requests fail right here, and a callback can then run before the calling
// method has returned.
void GamesClient::Send(json request, Reply reply) {
  if (!channel_.Connected()) Connect();
  channel_.Send(std::move(request), std::move(reply));
  if (!channel_.Connected()) FailAll();
}

void GamesClient::FailAll() { channel_.FailAll(json{{"code", -1}, {"error", "no connection to the games service"}}); }

void GamesClient::Poll() {
  channel_.Poll([this](const std::string& why) {
    // Tested before FailAll answers the waiting requests; a connection lost while idle is not
    // logged.
    if (channel_.Pending() > 0) log::Info("The games service went away: {}", why);
    channel_.Drop();
    FailAll();
  });
}

void GamesClient::Authenticate(const std::string& name, Done done) {
  std::optional<Credential> cred = memoryCredential_;
  // With a path set the file alone decides, and the copy in memory serves only clients without a
  // path.
  if (!credentialPath_.empty()) cred = LoadCredential(credentialPath_);
  std::string secret = cred ? cred->secret : NewSecret();
  json req{{"op", "games.signin"}, {"secret", secret}, {"name", name}};
  if (cred) req["player"] = cred->player;
  const bool fresh = !cred;
  Send(std::move(req), [this, done = std::move(done), secret, fresh](bool ok, const json& r) {
    // contains comes before operator[], which must not be given a missing key on a const json.
    if (!ok || !r.contains("token") || !r["token"].is_string()) {
      if (r.contains("error")) log::Info("Games sign-in refused: {}", Str(r, "error"));
      return done(false);
    }
    player_ = Str(r, "player");
    name_ = Str(r, "name");
    token_ = r["token"].get<std::string>();
    // A new credential is kept only now because the player id comes from the server. A refused
    // first sign-in therefore stores nothing, and the next try makes another secret.
    if (fresh) {
      Credential c{player_, secret};
      memoryCredential_ = c;
      if (!credentialPath_.empty() && !StoreCredential(credentialPath_, c))
        log::Error("Cannot keep the games credential in the data folder; the next start signs in anew");
    }
    done(true);
  });
}

// The request takes its copy of the token before the token is cleared. The local state ends at
// once, whatever the server answers; the credential stays, so a later sign-in is the same player.
void GamesClient::SignOut() {
  if (token_.empty()) return;
  Send({{"op", "games.signout"}, {"token", token_}}, [](bool, const json&) {});
  token_.clear();
  name_.clear();
}

void GamesClient::Disconnect() {
  channel_.Drop();
  FailAll();
}

namespace {
// A reply without "exists" counts as an existing save; a failed request gives a default
// SaveMetadata instead, where it is false.
SaveMetadata Meta(const json& r) {
  return {Str(r, "name"), Str(r, "description"), Int(r, "updated"), Flag(r, "exists", true)};
}
}  // namespace

void GamesClient::OpenSave(const std::string& name, std::function<void(bool, const SaveMetadata&)> done) {
  Send({{"op", "games.save.open"}, {"token", token_}, {"name", name}},
       [done = std::move(done)](bool ok, const json& r) { done(ok, ok ? Meta(r) : SaveMetadata{}); });
}

void GamesClient::ReadSave(const std::string& name, std::function<void(bool, const std::string&)> done) {
  Send({{"op", "games.save.read"}, {"token", token_}, {"name", name}}, [done = std::move(done)](bool ok, const json& r) {
    // An answer without a string in "data" is reported as a failure with empty text, so an empty
    // save and a broken reply stay distinct.
    done(ok && r.contains("data") && r["data"].is_string(), Str(r, "data"));
  });
}

void GamesClient::CommitSave(const std::string& name, const std::string& description, const std::string& data,
                             std::function<void(bool, const SaveMetadata&)> done) {
  Send({{"op", "games.save.commit"}, {"token", token_}, {"name", name}, {"description", description}, {"data", data}},
       [done = std::move(done)](bool ok, const json& r) { done(ok, ok ? Meta(r) : SaveMetadata{}); });
}

void GamesClient::SubmitScore(std::string_view board, std::int64_t score, Done done) {
  Send({{"op", "games.score.submit"}, {"token", token_}, {"board", board}, {"score", score}},
       [done = std::move(done)](bool ok, const json&) { done(ok); });
}

void GamesClient::ReportProgress(std::string_view achievement, int progress, Done done) {
  Send({{"op", "games.ach.report"}, {"token", token_}, {"id", achievement}, {"progress", progress}},
       [done = std::move(done)](bool ok, const json&) { done(ok); });
}

namespace {
ScoreRow Row(const json& j) {
  return {Int(j, "rank"), Str(j, "player"), Str(j, "name"), Int(j, "score")};
}
}  // namespace

// Works signed out too: the token is added only when there is one. Entries of "rows" that are not
// objects are skipped, and "me" stays empty unless the reply holds an object for it.
void GamesClient::LoadScores(std::string_view board, int count,
                             std::function<void(bool, const std::vector<ScoreRow>&, const std::optional<ScoreRow>&)> done) {
  json req{{"op", "games.board.top"}, {"board", board}, {"n", count}};
  if (!token_.empty()) req["token"] = token_;
  Send(std::move(req), [done = std::move(done)](bool ok, const json& r) {
    std::vector<ScoreRow> rows;
    std::optional<ScoreRow> me;
    if (ok && r.contains("rows") && r["rows"].is_array())
      for (auto& j : r["rows"])
        if (j.is_object()) rows.push_back(Row(j));
    if (ok && r.contains("me") && r["me"].is_object()) me = Row(r["me"]);
    done(ok, rows, me);
  });
}

void GamesClient::LoadAchievements(std::function<void(bool, const std::vector<AchievementState>&)> done) {
  Send({{"op", "games.ach.list"}, {"token", token_}}, [done = std::move(done)](bool ok, const json& r) {
    std::vector<AchievementState> rows;
    if (ok && r.contains("rows") && r["rows"].is_array())
      for (auto& j : r["rows"])
        if (j.is_object()) rows.push_back({Str(j, "id"), static_cast<int>(Int(j, "progress")), Flag(j, "unlocked", false)});
    done(ok, rows);
  });
}

}  // namespace qv::games
