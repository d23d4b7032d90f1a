/*
 * Keeps channels and scheduled notifications in memory, mirrors them in a SQLite file, and
 * delivers those whose time has come. The constructor opens the store and loads it once; after
 * that the lists in memory are what the code reads, and the store only receives changes. Schedule
 * needs a registered channel and keeps pending_ sorted by fire time, which lets Poll take due
 * entries from the front and pass them to Deliver. When the store cannot be opened or set up, db_
 * stays null and the rest works from memory alone. The module at the end ties Poll to the frame
 * loop.
 */
#include "services/notify/notifications.h"

#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/driver.h"
#include "engine/engine.h"
#include "engine/log.h"

extern char** environ;

namespace qv::notify {

// Splits the ticks into whole days since 0001-01-01 and the seconds left in the last day. For
// example, 90061 seconds give day 1 and a rest of 3661, printed as "0001-01-02 01:01:01".
// Fractions of a second are cut off, not rounded.
std::string FormatLocalTime(uint64_t ticks) {
  using namespace std::chrono;
  uint64_t secs = ticks / kTicksPerSecond;
  auto day = static_cast<int64_t>(secs / 86400);
  uint64_t rest = secs % 86400;
  year_month_day ymd{sys_days{year{1} / January / 1} + days{day}};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600,
                     rest % 3600 / 60, rest % 60);
}

// Used for both the delivered event and the driver's listing. It carries the fire time as raw
// ticks and as text, and leaves the id out.
nlohmann::ordered_json ToJson(const Notification& n) {
  return {{"channel", n.channel},     {"title", n.title},          {"text", n.text},
          {"fire", n.fireTicks},      {"fireTime", FormatLocalTime(n.fireTicks)},
          {"smallIcon", n.smallIcon}, {"largeIcon", n.largeIcon}};
}

struct Notifications::Db {
  sqlite3* db = nullptr;
  ~Db() {
    // SQLite can hand back a handle even when opening fails, so this also cleans up after a failed
    // open in the constructor.
    if (db) sqlite3_close(db);
  }
};

namespace {
// A prepared statement that finalises itself.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      log::Error("notifications: cannot prepare a statement: {}", sqlite3_errmsg(db));
      // A null statement makes the object test false, so callers check it before binding or
      // stepping.
      s = nullptr;
    }
  }
  // Finalising a null statement does nothing, so a failed prepare needs no special case.
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s != nullptr; }
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the string need not outlive the call.
  // Parameters count from 1, while the columns read by Col count from 0.
  void Text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void Int(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  std::string Col(int i) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    // A NULL column yields a null pointer, which must not reach std::string; it becomes an empty
    // string.
    return t ? t : "";
  }
};
// QORVANE_DESKTOP_NOTIFY=1 or =0 asks for desktop delivery or refuses it; unset, the caller decides.
std::optional<bool> DesktopSetting() {
  const char* env = std::getenv("QORVANE_DESKTOP_NOTIFY");
  // Just the exact texts "1" and "0" count; a value such as "yes" is treated as unset.
  if (env && std::strcmp(env, "1") == 0) return true;
  if (env && std::strcmp(env, "0") == 0) return false;
  return std::nullopt;
}
}  // namespace

Notifications::Notifications(Engine& e, const std::string& dataDir) : engine_(e) {
  desktop_ = DesktopSetting().value_or(false);
  if (dataDir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  auto path = (std::filesystem::path(dataDir) / "notifications.db").string();
  // Held in a local until the open succeeds, so the early return closes the handle and leaves db_
  // null.
  auto db = std::make_unique<Db>();
  if (sqlite3_open_v2(path.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    log::Error("notifications: cannot open {} ({}); they last for this run only", path,
               db->db ? sqlite3_errmsg(db->db) : "out of memory");
    return;
  }
  db_ = std::move(db);
  Exec("PRAGMA journal_mode=WAL");
  Exec("CREATE TABLE IF NOT EXISTS channels (id TEXT PRIMARY KEY, name TEXT, importance INTEGER, description TEXT)");
  Exec("CREATE TABLE IF NOT EXISTS scheduled (id INTEGER PRIMARY KEY, channel TEXT, title TEXT, body TEXT, "
       "fire INTEGER, small_icon TEXT, large_icon TEXT)");
  // Each Exec above may have dropped db_, and Load uses it without a check of its own.
  if (db_) Load();
}

Notifications::~Notifications() {
  // WNOHANG collects helpers that have already ended without making shutdown wait for one still
  // running.
  for (pid_t p : children_) waitpid(p, nullptr, WNOHANG);
}

// Meant for set-up statements: a failure closes the store for the rest of the run, and later calls
// then return at once. The message is logged and freed before db_ goes.
void Notifications::Exec(const char* sql) {
  if (!db_) return;
  char* err = nullptr;
  if (sqlite3_exec(db_->db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    log::Error("notifications: the store refused \"{}\": {}; they last for this run only", sql, err ? err : "?");
    sqlite3_free(err);
    db_.reset();
  }
}

void Notifications::Load() {
  Stmt ch(db_->db, "SELECT id, name, importance, description FROM channels");
  while (ch && sqlite3_step(ch.s) == SQLITE_ROW)
    channels_.push_back({ch.Col(0), ch.Col(1), ch.Col(3), static_cast<Importance>(sqlite3_column_int(ch.s, 2))});
  // This order gives pending_ the sorting that Poll and Schedule rely on; the id settles equal
  // times, so the earlier scheduled comes first.
  Stmt sc(db_->db, "SELECT id, channel, title, body, fire, small_icon, large_icon FROM scheduled ORDER BY fire, id");
  while (sc && sqlite3_step(sc.s) == SQLITE_ROW) {
    Notification n;
    n.id = sqlite3_column_int64(sc.s, 0);
    n.channel = sc.Col(1);
    n.title = sc.Col(2);
    n.text = sc.Col(3);
    n.fireTicks = static_cast<uint64_t>(sqlite3_column_int64(sc.s, 4));
    n.smallIcon = sc.Col(5);
    n.largeIcon = sc.Col(6);
    // Keeps new ids above the stored ones, since id is the primary key. With ids 3 and 7 loaded,
    // the next one is 8; with none it stays 1.
    nextId_ = std::max(nextId_, n.id + 1);
    pending_.push_back(std::move(n));
  }
}

// Registering a known id replaces its entry, both in memory and in the table, so an id is not
// listed twice. The list in memory changes first and stands even if the write fails.
void Notifications::RegisterChannel(const Channel& c) {
  auto it = std::find_if(channels_.begin(), channels_.end(), [&](const Channel& x) { return x.id == c.id; });
  if (it != channels_.end())
    *it = c;
  else
    channels_.push_back(c);
  if (!db_) return;
  Stmt st(db_->db, "INSERT OR REPLACE INTO channels (id, name, importance, description) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return;
  st.Text(1, c.id);
  st.Text(2, c.name);
  st.Int(3, static_cast<int>(c.importance));
  st.Text(4, c.description);
  if (sqlite3_step(st.s) != SQLITE_DONE) log::Error("notifications: cannot store channel {}: {}", c.id, sqlite3_errmsg(db_->db));
}

std::optional<Channel> Notifications::FindChannel(const std::string& id) const {
  for (auto& c : channels_)
    if (c.id == id) return c;
  return std::nullopt;
}

// Ids start at 1, which leaves 0 free to mean refusal. A failed write is not a refusal: the
// notification still enters pending_ and gets its id, but a later run will not know it.
int64_t Notifications::Schedule(Notification n) {
  if (!FindChannel(n.channel)) {
    log::Error("notifications: channel {} is not registered; \"{}\" is not scheduled", n.channel, n.title);
    return 0;
  }
  n.id = nextId_++;
  if (db_) {
    Stmt st(db_->db,
            "INSERT INTO scheduled (id, channel, title, body, fire, small_icon, large_icon) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (st) {
      st.Int(1, n.id);
      st.Text(2, n.channel);
      st.Text(3, n.title);
      st.Text(4, n.text);
      // SQLite integers are signed 64-bit, so the ticks are cast here and cast back in Load.
      st.Int(5, static_cast<int64_t>(n.fireTicks));
      st.Text(6, n.smallIcon);
      st.Text(7, n.largeIcon);
      if (sqlite3_step(st.s) != SQLITE_DONE)
        log::Error("notifications: cannot store \"{}\": {}; it lasts for this run only", n.title, sqlite3_errmsg(db_->db));
    }
  }
  log::Info("notification \"{}\" scheduled on {} for {}", n.title, n.channel, FormatLocalTime(n.fireTicks));
  // upper_bound finds the place after entries with the same time. Adding 200 to 100, 200, 300 puts
  // it between the old 200 and 300, which matches the order Load would produce.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), n.fireTicks,
                             [](uint64_t t, const Notification& x) { return t < x.fireTicks; });
  pending_.insert(at, n);
  return n.id;
}

// Clears the channel's notifications from memory and from the table; without the second step they
// would return on the next start. The channel itself stays registered.
void Notifications::CancelChannel(const std::string& channel) {
  std::erase_if(pending_, [&](const Notification& n) { return n.channel == channel; });
  if (!db_) return;
  Stmt st(db_->db, "DELETE FROM scheduled WHERE channel = ?1");
  if (!st) return;
  st.Text(1, channel);
  if (sqlite3_step(st.s) != SQLITE_DONE)
    log::Error("notifications: cannot drop what is scheduled on {}: {}", channel, sqlite3_errmsg(db_->db));
}

std::vector<Notification> Notifications::Pending() const { return pending_; }

void Notifications::Poll() {
  // waitpid gives 0 while a helper still runs, so those stay in the list. A finished one is reaped
  // here and dropped, as is one that waitpid reports an error for; without this, ended helpers
  // would stay as zombies.
  std::erase_if(children_, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
  // Read once, so the whole loop judges against the same moment.
  const uint64_t now = engine_.WallTicks();
  while (!pending_.empty() && pending_.front().fireTicks <= now) {
    // Moved out and erased before delivery, so Deliver works on its own object and does not depend
    // on pending_ staying unchanged.
    Notification n = std::move(pending_.front());
    pending_.erase(pending_.begin());
    if (db_) {
      Stmt st(db_->db, "DELETE FROM scheduled WHERE id = ?1");
      if (st) {
        st.Int(1, n.id);
        sqlite3_step(st.s);
      }
    }
    Deliver(n);
  }
}

void Notifications::Deliver(const Notification& n) {
  // The desktop first: when it cannot take it, the game shows its own banner.
  const bool desktop = desktop_ && SpawnDesktop(n);
  auto ev = ToJson(n);
  nlohmann::json out = {{"event", "notification"}};
  // Copies the fields next to "event", so the receiver gets one flat object.
  for (auto& [k, v] : ev.items()) out[k] = v;
  out["desktop"] = desktop;
  engine_.Emit(out);
  log::Info("notification delivered{}: {}: {}", desktop ? " to the desktop" : "", n.title, n.text);
}

bool DesktopAvailable() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  // Takes one PATH entry per round. "/usr/bin::/bin" gives "/usr/bin", an empty entry that is
  // skipped, and "/bin"; the last entry has no colon, which empties the rest and ends the loop.
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (!dir.empty() && access((dir + "/notify-send").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The argument of value_or is evaluated first, so PATH is searched even when the environment
// setting decides.
void Notifications::UseDesktopWhereAvailable() { desktop_ = DesktopSetting().value_or(DesktopAvailable()); }

bool Notifications::SpawnDesktop(const Notification& n) {
  // Separate arguments, no shell; "--" keeps a title starting with '-' from reading as an option.
  std::vector<std::string> args = {"notify-send", "--app-name=Qorvane"};
  // The icon is an option, so it has to be added before the "--".
  if (auto icon = engine_.Res().SpritePath(n.largeIcon); !icon.empty()) args.push_back("--icon=" + icon);
  args.push_back("--");
  args.push_back(n.title);
  args.push_back(n.text);
  // These pointers refer into the strings of args, so args must be complete before this point and
  // stay unchanged until the spawn. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno, hence strerror(rc).
  int rc = posix_spawnp(&pid, "notify-send", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    log::Error("notifications: cannot run notify-send ({}); shown in the game only from now on", std::strerror(rc));
    // Stops further attempts until desktop delivery is turned on again; the false result marks
    // this event as not taken by the desktop.
    desktop_ = false;
    return false;
  }
  // Remembered so that Poll can reap it later; delivery does not wait for the helper to finish.
  children_.push_back(pid);
  return true;
}

QV_REGISTER_ENGINE_MODULE("notifications", [](Engine& e) {
  auto& n = e.AddService<Notifications>(e, e.Options().dataDir);
  // The poller holds a reference, so the service has to live as long as the poller can run.
  e.AddFramePoller([&n] { n.Poll(); });
});

QV_REGISTER_DRIVER_COMMAND("notifications", "", "prints the scheduled reminders", [](Driver& d, Engine& e, const std::string& args, std::string& error) {
  if (!args.empty()) {
    error = "notifications takes no arguments";
    return false;
  }
  auto* n = e.Service<Notifications>();
  if (!n) {
    error = "the notification layer is not running";
    return false;
  }
  // Prints one state line per notification in fire order, then a closing event with the count,
  // which is printed even when it is 0.
  auto pending = n->Pending();
  for (auto& p : pending) d.PrintState(ToJson(p));
  d.Print({{"event", "notifications"}, {"scheduled", pending.size()}});
  return true;
});

}  // namespace qv::notify
