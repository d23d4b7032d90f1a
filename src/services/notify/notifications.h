#pragma once
// Our local-notification layer: channels and notifications scheduled for a wall-clock time,
// kept in SQLite next to the settings store so they outlive the run. A due notification is
// delivered by the frame poller: through `notify-send` when desktop delivery is on, and always
// as an engine event {"event": "notification", "desktop": …, ...}; the driver sees every one and
// the game shows its own banner for those the desktop did not take. One that fell due while the game was closed is delivered on the first frame
// of the next run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {
class Engine;
}

namespace qv::notify {

enum class Importance { Low = 2, Default = 3, High = 4 };

struct Channel {
  std::string id, name, description;
  Importance importance = Importance::Default;
};

struct Notification {
  int64_t id = 0;  // given by Schedule
  std::string channel, title, text;
  uint64_t fireTicks = 0;  // local wall clock, 100-ns ticks since year 1
  std::string smallIcon, largeIcon;
};

// Whether notify-send is on the PATH, for desktop delivery.
bool DesktopAvailable();

// "YYYY-MM-DD hh:mm:ss" of a local tick count.
std::string FormatLocalTime(uint64_t ticks);
nlohmann::ordered_json ToJson(const Notification& n);

class Notifications {
 public:
  // Opens DATA_DIR/notifications.db; with an empty DATA_DIR (or a file that cannot be used)
  // notifications live in memory for this run only.
  Notifications(Engine& e, const std::string& dataDir);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  void RegisterChannel(const Channel& c);
  std::optional<Channel> FindChannel(const std::string& id) const;
  // Schedules N on its channel; returns its id, or 0 when the channel is not registered.
  int64_t Schedule(Notification n);
  // Drops what is scheduled on CHANNEL and not yet delivered.
  void CancelChannel(const std::string& channel);
  // Scheduled and not yet delivered, by fire time.
  std::vector<Notification> Pending() const;
  bool Persistent() const { return db_ != nullptr; }

  // Desktop delivery through notify-send; off unless turned on (never in tests or the driver).
  void SetDesktopDelivery(bool on) { desktop_ = on; }
  // The windowed game's choice: the desktop when notify-send is on the PATH, unless
  // QORVANE_DESKTOP_NOTIFY says otherwise.
  void UseDesktopWhereAvailable();
  bool DesktopDelivery() const { return desktop_; }

  // Delivers every notification due at the engine's wall clock.
  void Poll();

 private:
  void Deliver(const Notification& n);
  bool SpawnDesktop(const Notification& n);  // false when notify-send cannot be started
  void Load();
  void Exec(const char* sql);

  Engine& engine_;
  struct Db;
  std::unique_ptr<Db> db_;
  std::vector<Channel> channels_;
  std::vector<Notification> pending_;
  int64_t nextId_ = 1;
  bool desktop_ = false;
  std::vector<pid_t> children_;
};

}  // namespace qv::notify
