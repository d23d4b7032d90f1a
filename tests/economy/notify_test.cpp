// The local-notification layer: persistence across runs, delivery when due (also after the
// game was closed), the driver listing, and desktop delivery without a shell.
#include "economy_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "economy/reminder.h"
#include "engine/driver.h"
#include "services/notify/notifications.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

struct NotifyTest : EconomyTest {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv-notify-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    EconomyTest::SetUp();
    // The base SetUp has already booted an engine without this folder; this second Boot replaces
    // it with one that stores its reminders here.
    Boot(dir.string());
  }
  void TearDown() override {
    // The base TearDown destroys the engine, so the folder is deleted only once that engine is
    // gone.
    EconomyTest::TearDown();
    fs::remove_all(dir);
  }
  notify::Notifications& n() { return *engine->Service<notify::Notifications>(); }
  void Remind(const std::string& title, uint64_t at) {
    n().RegisterChannel({"qor_notif1", "Qorvane", "Have you played today!", notify::Importance::High});
    // Schedule answers 0 when it refuses and a non-zero value when it accepts.
    EXPECT_NE(n().Schedule({0, "qor_notif1", title, "Reminds: Time to open the Treasure Box.", at, "icon_1", "icon_0"}), 0);
  }
};

const uint64_t kTen = At(2024, 5, 1, 10, 0);

// Two reminders share qor_notif2, so the one for 24 hours ahead gives way to the one for 48 hours.
// Pending then lists by due time, with the box at one hour first although it was scheduled second.
TEST_F(NotifyTest, AReminderReplacesTheOneStillWaitingOnItsChannel) {
  auto remind = [&](const char* channel, const char* title, uint64_t at) {
    economy::ScheduleReminder(*engine, {channel, "Qorvane", "description", title, "text", at});
  };
  remind("qor_notif2", "bonus, first", kTen + Secs(86400));
  remind("qor_notif1", "box", kTen + Secs(3600));
  remind("qor_notif2", "bonus, again", kTen + Secs(2 * 86400));
  // The second pass repeats the checks on an engine booted over the same folder, so the
  // replacement must have reached the store and not just memory.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "this run" : "the next run");
    auto pending = n().Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].title, "box");
    EXPECT_EQ(pending[1].title, "bonus, again");
    Boot(dir.string());
  }
}

TEST_F(NotifyTest, KeptAcrossRunsAndDeliveredAtTheNextStartOnceDue) {
  ASSERT_TRUE(n().Persistent());
  // The quote and the SQL in this title must come back letter for letter after the restart.
  const std::string hostile = "Box'); DROP TABLE scheduled; --";
  Remind("second", kTen + Secs(7200));
  Remind(hostile, kTen + Secs(3600));
  engine->SetWallTicks(kTen);
  engine->Frame(0.1);
  EXPECT_TRUE(notifications.empty());

  Boot(dir.string());  // the game was closed; it starts again at 11:30
  auto pending = n().Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].title, hostile);
  EXPECT_EQ(pending[0].fireTicks, kTen + Secs(3600));
  ASSERT_TRUE(n().FindChannel("qor_notif1"));
  EXPECT_EQ(n().FindChannel("qor_notif1")->description, "Have you played today!");
  // 5400 seconds after 10:00 is 11:30, so the reminder for 11:00 is due and the one for 12:00
  // stays pending.
  engine->SetWallTicks(kTen + Secs(5400));
  engine->Frame(0.1);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["title"], hostile);
  EXPECT_EQ(notifications[0]["channel"], "qor_notif1");
  // The event carries the time the reminder was set for, not the 11:30 at which it was delivered.
  EXPECT_EQ(notifications[0]["fireTime"], "2024-05-01 11:00:00");
  EXPECT_EQ(n().Pending().size(), 1u);

  notifications.clear();
  Boot(dir.string());
  ASSERT_EQ(n().Pending().size(), 1u) << "a delivered notification is gone for good";
  EXPECT_EQ(n().Pending()[0].title, "second");
}

TEST_F(NotifyTest, AnUnregisteredChannelSchedulesNothing) {
  EXPECT_EQ(n().Schedule({0, "nope", "t", "x", kTen, "icon_1", "icon_0"}), 0);
  EXPECT_TRUE(n().Pending().empty());
}

TEST_F(NotifyTest, DriverListsEachScheduledNotificationAsAJsonLine) {
  Remind("Treasure Box Remainder", kTen + Secs(3600));
  std::ostringstream out, err;
  Driver d(*engine, out, err);
  ASSERT_TRUE(d.RunLine("notifications", 1)) << err.str();
  std::istringstream lines(out.str());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  auto j = nlohmann::json::parse(first);
  EXPECT_EQ(j["channel"], "qor_notif1");
  EXPECT_EQ(j["title"], "Treasure Box Remainder");
  EXPECT_EQ(j["text"], "Reminds: Time to open the Treasure Box.");
  EXPECT_EQ(j["fire"], kTen + Secs(3600));
  EXPECT_EQ(j["fireTime"], "2024-05-01 11:00:00");
  EXPECT_EQ(j["smallIcon"], "icon_1");
  EXPECT_EQ(j["largeIcon"], "icon_0");
  // After the reminders comes one closing line with their count.
  EXPECT_EQ(nlohmann::json::parse(second)["scheduled"], 1);
  EXPECT_FALSE(d.RunLine("notifications all", 2));
}

TEST_F(NotifyTest, DesktopDeliveryPassesTheTextsAsPlainArguments) {
  // A stand-in notify-send first on PATH records the arguments it was given.
  auto bin = dir / "bin";
  fs::create_directories(bin);
  auto record = dir / "args.txt";
  {
    std::ofstream s(bin / "notify-send");
    // The script writes one argument a line to a .tmp file and then renames it, so the wait below
    // can't find the record half written.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
      << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "notify-send", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The old PATH stays behind the new folder, because the script still needs mv.
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  EXPECT_FALSE(n().DesktopDelivery()) << "off unless the game turns it on";
  EXPECT_TRUE(notify::DesktopAvailable());
  n().SetDesktopDelivery(true);
  Remind("$(touch pwned) -x", kTen);
  engine->SetWallTicks(kTen);
  engine->Frame(0.1);
  // PATH goes back before the first ASSERT, which would leave the test early and hand the changed
  // PATH to later tests.
  setenv("PATH", oldPath.c_str(), 1);
  // The script runs on its own and may end after Frame returns, so this looks up to 500 times at
  // 10 ms intervals, about 5 seconds in all.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a);) args.push_back(a);
  // The lone -- ends the options, so a title that starts with a dash would still be read as a
  // title. The $(...) arrives as typed because no shell expands it.
  EXPECT_EQ(args, (std::vector<std::string>{"--app-name=Qorvane", "--", "$(touch pwned) -x",
                                            "Reminds: Time to open the Treasure Box."}));
  EXPECT_FALSE(fs::exists("pwned"));
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["desktop"], true) << "the game's own banner leaves it to the desktop";
}

TEST_F(NotifyTest, WithoutNotifySendTheGameShowsTheReminderItself) {
  auto empty = dir / "empty";
  fs::create_directories(empty);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH holds just an empty folder here, so no notify-send can be found, whatever the machine has
  // installed.
  setenv("PATH", empty.string().c_str(), 1);
  EXPECT_FALSE(notify::DesktopAvailable());
  n().SetDesktopDelivery(true);  // as if it had been there at the start
  Remind("Treasure Box Remainder", kTen);
  engine->SetWallTicks(kTen);
  engine->Frame(0.1);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0]["desktop"], false);
  EXPECT_FALSE(n().DesktopDelivery()) << "later ones go to the banner straight away";
}

}  // namespace
}  // namespace qv::test
