// The settings screen's social panel against our social service in this process: login on our
// login screen (cancelled, allowed), the name, picture and friends shown, sharing, invitations
// between two players, logout; the login screen holding the game's timed steps while it covers
// a match.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/log.h"
#include "menus/fb_manager.h"
#include "menus/social_loopback.h"
#include "profile/screen_fixture.h"
#include "services/social/social_sdk.h"
#include "settings/keys.h"

namespace qv::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class FbManagerTest : public ScreenTest {
 protected:
  FbManagerTest() {
    log::SetSink([this](bool isError, const std::string& line) {
      if (isError) errors.push_back(line);
      logs.push_back(line);
    });
    Store().SetString(keys::QorNickName, "Ann Lee");
    Store().SetInt(keys::QorImageId, 3);
    Sdk().Client().SetTransportFactory(loop.Device());
  }
  ~FbManagerTest() override { log::SetSink({}); }

  social::Sdk& Sdk() { return *social::SdkOf(E()); }
  // Sign-ins are hashed on the service's own thread: frames run until every reply is in.
  void Settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      Frames(1);
      if (Sdk().Client().Pending() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < limit);
    Frames(2);
  }
  void LogIn() {
    Tap("loginButton");
    Frames(1);
    Tap("AllowLogin");
    Settle();
    ASSERT_TRUE(Sdk().IsLoggedIn()) << (errors.empty() ? "" : errors.back());
  }
  bool Logged(const std::string& part) {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  SocialLoopback loop;
  std::vector<std::string> errors, logs;
};

TEST_F(FbManagerTest, LoginCancelledKeepsTheButtonAllowedShowsNameAndPictureLogoutGoesBack) {
  const fs::path tokenFile = fs::temp_directory_path() / ("qv-social-token-" + std::to_string(::getpid()));
  fs::remove(tokenFile);
  Sdk().SetTokenPath(tokenFile.string());
  Open("Settings");
  Settle();
  EXPECT_TRUE(Visible("loginButton"));
  EXPECT_FALSE(Visible("showFList"));
  EXPECT_FALSE(Visible("showInvite"));
  EXPECT_FALSE(Visible("logoutFB"));

  // The login screen lists the three permissions in order and covers the game: time stops.
  Tap("loginButton");
  Frames(1);
  EXPECT_TRUE(Visible("loginPanel"));
  EXPECT_EQ(W("permissionText[0]").Text(), Text("sl_public_profile", 0));
  EXPECT_EQ(W("permissionText[1]").Text(), Text("sl_email", 0));
  EXPECT_EQ(W("permissionText[2]").Text(), Text("sl_user_friends", 0));
  EXPECT_EQ(W("accountName").input->text, "Ann Lee");
  EXPECT_EQ(E().TimeScale(), 0);

  Tap("CancelLogin");
  Settle();
  EXPECT_EQ(E().TimeScale(), 1);
  EXPECT_FALSE(Visible("loginPanel"));
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("Social login failed"), std::string::npos) << errors.back();
  EXPECT_TRUE(Visible("loginButton"));
  EXPECT_FALSE(Sdk().IsLoggedIn());

  LogIn();
  EXPECT_EQ(E().TimeScale(), 1);
  EXPECT_FALSE(Visible("loginButton"));
  EXPECT_TRUE(Visible("showFList"));
  EXPECT_TRUE(Visible("showInvite"));
  EXPECT_TRUE(Visible("logoutFB"));
  EXPECT_EQ(W("userName").Text(), "Ann");
  EXPECT_TRUE(Visible("FbImage"));
  EXPECT_EQ(W("FbImage").image->overrideSprite, FbManager::instance->avatars.at(3));
  // The log names the user and the permissions granted, never the token.
  auto token = Sdk().CurrentAccessToken();
  ASSERT_TRUE(token);
  EXPECT_TRUE(Logged("Social login: user " + token->userId));
  for (const char* p : {"public_profile", "email", "user_friends"}) EXPECT_TRUE(Logged(std::string("granted ") + p)) << p;
  // The token is kept in an owner-only file and in no log line.
  struct stat st {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream kept(tokenFile);
  std::string secret = json::parse(kept).value("token", "");
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_FALSE(Logged(secret));
  // Kept across runs: a new social layer reading the file is logged in as the same user.
  social::Sdk again(E());
  again.SetTokenPath(tokenFile.string());
  ASSERT_TRUE(again.CurrentAccessToken());
  EXPECT_EQ(again.CurrentAccessToken()->userId, token->userId);

  // A new visit shows the name again.
  Open("Settings");
  Settle();
  EXPECT_EQ(W("userName").Text(), "Ann");
  EXPECT_TRUE(Visible("logoutFB"));

  // Offline the logout only toasts.
  E().SetInternetReachable(false);
  Tap("logoutFB");
  Settle();
  EXPECT_TRUE(Visible("logoutFB"));
  EXPECT_TRUE(Sdk().IsLoggedIn());
  EXPECT_EQ(W("messageText").Text(), Text("internet_connection", 0));
  E().SetInternetReachable(true);

  Tap("logoutFB");
  Settle();
  EXPECT_TRUE(Visible("loginButton"));
  EXPECT_FALSE(Visible("showFList"));
  EXPECT_FALSE(Visible("logoutFB"));
  EXPECT_EQ(W("messageText").Text(), Text("logout_message", 0));
  EXPECT_FALSE(Sdk().IsLoggedIn());
  EXPECT_FALSE(fs::exists(tokenFile));
}

// The friends list from the service's JSON: ids, then names, without separators.
TEST_F(FbManagerTest, FriendsIdsAndNamesAreJoinedWithoutSeparators) {
  // A service answering only what the panel asks, with two friends 11 and 22.
  struct Canned final : net::Transport {
    explicit Canned(net::TransportSink s) : sink(std::move(s)) { sink({net::TransportEvent::Kind::Open, {}, {}}); }
    void Send(std::string frame) override {
      json q = json::parse(frame);
      json r{{"op", "social.reply"}, {"rid", q["rid"]}, {"ok", true}};
      std::string op = q["op"];
      if (op == "games.signin") r = {{"op", "games.reply"}, {"rid", q["rid"]}, {"ok", true}, {"player", std::string(32, 'a')}, {"token", std::string(64, 'b')}};
      if (op == "social.login") r.update({{"uid", "99"}, {"token", std::string(64, 'c')}, {"granted", q["permissions"]}});
      if (op == "social.graph") {
        r["result"] = json::object();
        if (q["path"] == "/me/friends") r["result"] = {{"data", {{{"id", "11"}, {"name", "Ann"}}, {{"id", "22"}, {"name", "Bob"}}}}};
      }
      if (op == "social.inbox" || op == "social.feed") r["rows"] = json::array();
      // The server sends what is ready at once as an array; the graph replies come so here.
      sink({net::TransportEvent::Kind::Frame, op == "social.graph" ? json::array({r}).dump() : r.dump(), {}});
    }
    void Close() override {}
    void Drop() override {}
    bool RealTime() const override { return false; }
    net::TransportSink sink;
  };
  Sdk().Client().SetTransportFactory([](const net::ClientSettings&, net::TransportSink s) {
    return std::unique_ptr<net::Transport>(std::make_unique<Canned>(std::move(s)));
  });
  Open("Settings");
  LogIn();
  Tap("GetFriendsPlayingThisGame");
  Settle();
  EXPECT_TRUE(Logged("Friends"));
  EXPECT_EQ(W("friendsText").Text(), "1122");
  EXPECT_EQ(W("friendsText2").Text(), "AnnBob");
}

TEST_F(FbManagerTest, AnInvitationFromAnotherDeviceAcceptedMakesFriendsOnBoth) {
  auto bob = loop.Join("Bob");
  Open("Settings");
  LogIn();
  std::string ann = Sdk().CurrentAccessToken()->userId;
  EXPECT_EQ(W("myId").Text(), Text("fb_my_id", 0) + ann);

  // Bob's device invites Ann by her id; her panel shows it on the next visit.
  json sent = loop.Call({{"op", "social.request"}, {"token", bob.token}, {"title", "Qorvane"},
                         {"message", "Have you played this game!"}, {"to", {ann}}});
  ASSERT_TRUE(sent["ok"]) << sent.dump();
  Open("Settings");
  Settle();
  ASSERT_TRUE(Visible("invitationPanel"));
  EXPECT_EQ(W("invitationText").Text(), "Bob: Have you played this game!");
  Tap("AcceptInvitation");
  Settle();
  EXPECT_FALSE(Visible("invitationPanel"));

  Tap("GetFriendsPlayingThisGame");
  Settle();
  EXPECT_EQ(W("friendsText").Text(), bob.uid);
  EXPECT_EQ(W("friendsText2").Text(), "Bob");
  json bobs = loop.Call({{"op", "social.graph"}, {"token", bob.token}, {"path", "/me/friends"}});
  EXPECT_EQ(bobs["result"]["data"], json::array({{{"id", ann}, {"name", "Ann Lee"}}}));

  // Ann's share and app request reach Bob: the link in his feed, the request in his inbox.
  Tap("ShareSocial");
  Settle();
  EXPECT_EQ(W("messageText").Text(), Text("fb_share_done", 0));
  Tap("SocialAppRequest");
  Settle();
  EXPECT_EQ(W("messageText").Text(), Text("fb_request_done", 0));
  json feed = loop.Call({{"op", "social.feed"}, {"token", bob.token}});
  ASSERT_EQ(feed["rows"].size(), 1u);
  EXPECT_EQ(feed["rows"][0]["title"], "Qorvane");
  EXPECT_EQ(feed["rows"][0]["link"], FbManager::instance->storeLink);
  json inbox = loop.Call({{"op", "social.inbox"}, {"token", bob.token}});
  ASSERT_EQ(inbox["rows"].size(), 1u);
  EXPECT_EQ(inbox["rows"][0]["message"], "Have you played this game!");
  EXPECT_EQ(inbox["rows"][0]["title"], "Qorvane");
}

// The single-player match with our login screen over it: while it covers the game the turn
// timer and the match clock stand still, and they run on afterwards.
TEST_F(FbManagerTest, TheLoginScreenHoldsTheMatchTimersWhileItCoversTheGame) {
  fs::path scenes = fs::path(E().Options().assetsDir) / "scenes";
  std::ifstream in(scenes / "OfflineSingleGamePlay.json");
  json scene = json::parse(in);
  scene["root"]["children"].push_back({{"prefab", "SocialLogin"}});
  std::ofstream(scenes / "SocialOverMatch.json") << scene.dump();

  Store().SetInt(keys::selected_mode2, 1);
  Store().SetInt(keys::selected_value, 2);
  for (int k = 0; k < 4; ++k) Store().SetInt(keys::serial[k], k);
  Store().SetInt(keys::singleDemo1, 1);
  // The panel set the social layer up earlier in the run.
  Open("Settings");
  Settle();
  Open("SocialOverMatch");
  Frames(6);
  Tap("StartGameButton");
  Seconds(5);
  const std::string clock = W("sandTimerText").Text();
  // The turn timers' counts, of the seats whose timer shows.
  auto turns = [&] {
    std::string out;
    for (int s = 0; s < 4; ++s) {
      Widget& t = W("turnTimePlayer[" + std::to_string(s) + "]");
      if (t.ActiveInHierarchy() && t.Child("count")) out += std::to_string(s) + ":" + t.Child("count")->Text() + " ";
    }
    return out;
  };
  const std::string turnsBefore = turns();
  ASSERT_FALSE(turnsBefore.empty());

  Sdk().LogInWithReadPermissions({"public_profile", "email", "user_friends"}, [](const social::LoginResult&) {});
  Frames(1);
  ASSERT_TRUE(Visible("loginPanel"));
  Seconds(10);
  EXPECT_EQ(W("sandTimerText").Text(), clock);
  EXPECT_EQ(turns(), turnsBefore);

  Tap("CancelLogin");
  Frames(1);
  EXPECT_EQ(E().TimeScale(), 1);
  Seconds(3);
  EXPECT_NE(W("sandTimerText").Text(), clock);
  EXPECT_NE(turns(), turnsBefore);
}

}  // namespace
}  // namespace qv::test
