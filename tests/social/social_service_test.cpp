// The social service against both stores of the games service it lives in: SQLite in a fresh
// file, PostgreSQL in a fresh schema of the cluster the environment points at.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <random>
#include <sodium.h>

#include "server/games/games_service.h"
#include "server/social/social_service.h"
#include "services/social/social_ids.h"
#include "games/store_fixture.h"

namespace qv::social {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The default for Join(). An account with public_profile alone gets no e-mail, friends or feed in
// the tests below.
const json kAll = json::array({"public_profile", "email", "user_friends"});

// Runs each test once per store named by GetParam(). The social service is built on the games
// service, and both read the clock now_, so a test moves time for the two together by adding to
// it.
class SocialServiceTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // sodium_init() returns 1 when an earlier test has already initialised the library, so only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    games::GamesConfig cfg;
    cfg.nowMs = [this] { return now_.load(); };
    store_.Prepare(cfg, GetParam(), "qv-social", "games.sqlite", "s");
    // A skip raised inside Prepare() returns from Prepare() alone; without this check SetUp()
    // would go on to open a store that is not there.
    if (IsSkipped()) return;
    games_ = games::GamesService::Open(cfg);
    ASSERT_TRUE(games_) << "the store did not open";
    // Access tokens live for 24 hours of now_, given in milliseconds.
    social_ = std::make_unique<SocialService>(SocialConfig{24LL * 3600 * 1000, [this] { return now_.load(); }}, games_);
  }

  void TearDown() override {
    // The social service goes before the games service it was built on, and the store is dropped
    // only after both. After a skipped SetUp() the pointers are empty, which reset() allows.
    social_.reset();
    games_.reset();
    store_.Drop();
  }

  // One request, waited for: replies come from the service's storage threads.
  json Social(json req) {
    // A fresh rid for each request, compared with the reply's below, shows that the answer belongs
    // to this request.
    req["rid"] = ++rid_;
    // Shared with the callback because a reply may still arrive after the wait below has given up
    // and this function has returned.
    auto got = std::make_shared<std::promise<std::string>>();
    auto fut = got->get_future();
    EXPECT_TRUE(social_->Handle(req.dump(), [got](std::string r) { got->set_value(std::move(r)); }));
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      // An empty object makes the caller's checks fail instead of blocking the whole run.
      return json::object();
    }
    json reply = json::parse(fut.get());
    EXPECT_EQ(reply["rid"], rid_);
    return reply;
  }

  // gamesToken comes from the games service, uid and token from the social login. Req() sends only
  // token, so a test can try any other string by filling that one field.
  struct User {
    std::string gamesToken, uid, token;
  };

  // A device signed in to the games service and then logged in to the social service.
  User Join(const std::string& name, json permissions = kAll, const std::string& email = "") {
    User u;
    // Random bytes make every call a new device, so joining twice with the same name gives two
    // accounts. 32 bytes become 64 hex digits and the closing zero, hence 65.
    unsigned char b[32];
    randombytes_buf(b, sizeof b);
    char secret[65];
    sodium_bin2hex(secret, sizeof secret, b, sizeof b);
    // The callback holds this by reference, which works because get() below does not return before
    // the reply is in.
    std::promise<std::string> got;
    games::GamesConnection conn;
    games_->Handle(conn, json{{"op", "games.signin"}, {"rid", 1}, {"secret", secret}, {"name", name}}.dump(),
                   [&](std::string r) { got.set_value(std::move(r)); });
    json signin = json::parse(got.get_future().get());
    EXPECT_TRUE(signin["ok"]) << signin.dump();
    u.gamesToken = signin.value("token", "");
    json r = Social({{"op", "social.login"}, {"games_token", u.gamesToken}, {"permissions", permissions},
                     {"name", name + " Lee"}, {"email", email}, {"picture", "3"}});
    EXPECT_TRUE(r["ok"]) << r.dump();
    // The reply lists the granted permissions in the order they were asked for.
    EXPECT_EQ(r["granted"], permissions);
    u.uid = r.value("uid", "");
    u.token = r.value("token", "");
    return u;
  }

  json Req(const User& u, const std::string& op, json fields = json::object()) {
    // Set last, so op and token win over anything of the same name in fields.
    fields["op"] = op;
    fields["token"] = u.token;
    return Social(fields);
  }
  json Graph(const User& u, const std::string& path) { return Req(u, "social.graph", {{"path", path}}); }

  std::shared_ptr<games::GamesService> games_;
  std::unique_ptr<SocialService> social_;
  games::TestStore store_;
  std::int64_t rid_ = 0;
  // Milliseconds. The clock stands still unless a test moves it; it is atomic because the
  // services' threads may read it meanwhile.
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

INSTANTIATE_TEST_SUITE_P(Stores, SocialServiceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SocialServiceTest, LoginGrantsThePermissionsAndTheGraphAnswersTheOwnProfile) {
  User ann = Join("Ann", kAll, "ann@example.org");
  EXPECT_EQ(ann.uid.size(), 12u);

  // gender is asked for though the login gave none. The comparison below is with the whole object,
  // so it must be left out, not returned as null or empty.
  json profile = Graph(ann, "me?fields=id,first_name,last_name,gender,email");
  ASSERT_TRUE(profile["ok"]) << profile.dump();
  EXPECT_EQ(profile["result"], (json{{"id", ann.uid}, {"first_name", "Ann"}, {"last_name", "Lee"}, {"email", "ann@example.org"}}));
  EXPECT_EQ(Graph(ann, "me?fields=name")["result"], (json{{"name", "Ann Lee"}}));
  json picture = Graph(ann, "/me/picture?type=square&height=128&width=128");
  // The picture was sent as the text "3" and comes back as the number 3, with the requested size
  // echoed.
  EXPECT_EQ(picture["result"]["data"], (json{{"avatar", 3}, {"width", 128}, {"height", 128}, {"is_silhouette", false}}));
  EXPECT_EQ(Graph(ann, "/me/friends")["result"]["data"], json::array());
  // The own id in place of "me" is the same account.
  EXPECT_EQ(Graph(ann, "/" + ann.uid + "?fields=first_name")["result"]["first_name"], "Ann");

  // A second login of the same player keeps the account; logout ends only that token.
  json again = Social({{"op", "social.login"}, {"games_token", ann.gamesToken}, {"permissions", kAll}});
  ASSERT_TRUE(again["ok"]);
  EXPECT_EQ(again["uid"], ann.uid);
  EXPECT_TRUE(Req(ann, "social.logout")["ok"]);
  EXPECT_EQ(Graph(ann, "me?fields=name")["code"], kSocialNotLoggedIn);
  // The old uid with the new token: it still works after the logout above ended the first one.
  User second{ann.gamesToken, ann.uid, again["token"]};
  EXPECT_TRUE(Graph(second, "me?fields=name")["ok"]);

  // Tokens expire.
  now_ += 25LL * 3600 * 1000;
  // 25 hours have passed since this token was issued, one more than its life.
  EXPECT_EQ(Graph(second, "me?fields=name")["code"], kSocialNotLoggedIn);
}

TEST_P(SocialServiceTest, AnAcceptedInvitationMakesFriendsOnBothSides) {
  User ann = Join("Ann"), bob = Join("Bob"), cat = Join("Cat");
  json sent = Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Have you played this game!"}, {"to", {bob.uid}}});
  ASSERT_TRUE(sent["ok"]) << sent.dump();
  // Counts the recipients reached, here the one named in "to".
  EXPECT_EQ(sent["sent"], 1);

  json inbox = Req(bob, "social.inbox");
  ASSERT_EQ(inbox["rows"].size(), 1u) << inbox.dump();
  EXPECT_EQ(inbox["rows"][0]["from"], ann.uid);
  EXPECT_EQ(inbox["rows"][0]["name"], "Ann Lee");
  EXPECT_EQ(inbox["rows"][0]["message"], "Have you played this game!");
  std::string id = inbox["rows"][0]["id"];
  EXPECT_EQ(Req(cat, "social.inbox")["rows"], json::array());
  // Only the recipient answers it.
  EXPECT_EQ(Req(cat, "social.answer", {{"id", id}, {"accept", true}})["code"], kSocialUnknown);

  EXPECT_TRUE(Req(bob, "social.answer", {{"id", id}, {"accept", true}})["ok"]);
  // The inner pairs build an object and the braces around them the list, so this expects exactly
  // one friend with just these two fields.
  EXPECT_EQ(Graph(ann, "/me/friends")["result"]["data"], json::array({{{"id", bob.uid}, {"name", "Bob Lee"}}}));
  EXPECT_EQ(Graph(bob, "/me/friends")["result"]["data"], json::array({{{"id", ann.uid}, {"name", "Ann Lee"}}}));
  EXPECT_EQ(Req(bob, "social.inbox")["rows"], json::array());
  // Once answered, an invitation is as unknown to its recipient as it was to Cat, so a repeat
  // cannot add a second friendship.
  EXPECT_EQ(Req(bob, "social.answer", {{"id", id}, {"accept", true}})["code"], kSocialUnknown);

  // With no recipients named a request goes to every friend; dismissing changes no friendship.
  json toFriends = Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Have you played this game!"}});
  // Bob is Ann's only friend by now, so leaving out "to" reaches one person; Cat is not among
  // them.
  EXPECT_EQ(toFriends["sent"], 1);
  json next = Req(bob, "social.inbox");
  ASSERT_EQ(next["rows"].size(), 1u);
  EXPECT_TRUE(Req(bob, "social.answer", {{"id", next["rows"][0]["id"]}, {"accept", false}})["ok"]);
  EXPECT_EQ(Graph(bob, "/me/friends")["result"]["data"].size(), 1u);
  EXPECT_EQ(Graph(cat, "/me/friends")["result"]["data"], json::array());
}

// The friendship rows and the invitation's state are kept together: when the second write
// fails the invitation stays open, so answering again later makes the friends.
TEST_P(SocialServiceTest, AnAnswerIsKeptWholeOrNotAtAll) {
  User ann = Join("Ann"), bob = Join("Bob");
  ASSERT_TRUE(Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Hi"}, {"to", {bob.uid}}})["ok"]);
  std::string id = Req(bob, "social.inbox")["rows"][0]["id"];
  auto& db = games_->Storage();
  // Renaming the table away makes the friendship write fail while the invitation can still be
  // found. The rows survive, and the same statement works in SQLite and PostgreSQL.
  ASSERT_TRUE(db.Query("ALTER TABLE social_friends RENAME TO social_friends_away", {}, nullptr));
  // A failing store has its own code, so it is not mistaken for an invitation that does not exist.
  EXPECT_EQ(Req(bob, "social.answer", {{"id", id}, {"accept", true}})["code"], kSocialUnavailable);
  // Put back before the checks below, which need the table for the second answer and the friend
  // lists.
  ASSERT_TRUE(db.Query("ALTER TABLE social_friends_away RENAME TO social_friends", {}, nullptr));

  EXPECT_EQ(Req(bob, "social.inbox")["rows"].size(), 1u) << "the invitation was closed without the friendship";
  EXPECT_TRUE(Req(bob, "social.answer", {{"id", id}, {"accept", true}})["ok"]);
  EXPECT_EQ(Graph(bob, "/me/friends")["result"]["data"].size(), 1u);
  EXPECT_EQ(Graph(ann, "/me/friends")["result"]["data"].size(), 1u);
}

TEST_P(SocialServiceTest, ATokenReadsOnlyItsOwnAccountAndWhatItWasGranted) {
  User ann = Join("Ann", kAll, "ann@example.org");
  // Bob's login does send an e-mail, so there is something that could leak into the replies below.
  User bob = Join("Bob", json::array({"public_profile"}), "bob@example.org");
  // Another account's fields, e-mail and friends are never given, whatever the path.
  for (std::string path : {"/" + bob.uid + "?fields=email", bob.uid + "?fields=name", "/" + bob.uid + "/friends",
                           "/" + bob.uid + "/picture?type=square"}) {
    SCOPED_TRACE(path);
    json r = Graph(ann, path);
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["code"], kSocialForbidden);
    // Searches the whole reply, so the address may not turn up in an error text either.
    EXPECT_EQ(r.dump().find("bob@"), std::string::npos);
  }
  // Without the permissions its own e-mail is left out and its friends are refused.
  EXPECT_EQ(Graph(bob, "me?fields=id,email")["result"], (json{{"id", bob.uid}}));
  // A missing permission shows in two ways: a profile field is dropped from a reply that succeeds,
  // while friends and feed are refused with a code.
  EXPECT_EQ(Graph(bob, "/me/friends")["code"], kSocialForbidden);
  EXPECT_EQ(Req(bob, "social.feed")["code"], kSocialForbidden);
  // No token, or a made-up one.
  EXPECT_EQ(Social({{"op", "social.graph"}, {"path", "me?fields=email"}})["code"], kSocialNotLoggedIn);
  EXPECT_EQ(Graph(User{"", "", std::string(64, 'a')}, "me?fields=email")["code"], kSocialNotLoggedIn);
  // The games-service token is not an access token.
  EXPECT_EQ(Graph(User{"", "", ann.gamesToken}, "me?fields=email")["code"], kSocialNotLoggedIn);
}

TEST_P(SocialServiceTest, SharedLinksReachFriendsAndSharesAndRequestsAreLimited) {
  User ann = Join("Ann"), bob = Join("Bob"), cat = Join("Cat");
  json sent = Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Hi"}, {"to", {bob.uid}}});
  std::string id = Req(bob, "social.inbox")["rows"][0]["id"];
  // The invitation Ann sent for this friendship is the first request counted towards her hourly
  // limit.
  ASSERT_TRUE(Req(bob, "social.answer", {{"id", id}, {"accept", true}})["ok"]);

  json share{{"link", "https://qorvane.example/get"}, {"title", "Qorvane"}, {"description", "Get Qorvane"},
             {"picture", "https://qorvane.example/share.png"}};
  ASSERT_TRUE(Req(ann, "social.share", share)["ok"]);
  json feed = Req(bob, "social.feed");
  ASSERT_EQ(feed["rows"].size(), 1u);
  EXPECT_EQ(feed["rows"][0]["from"], ann.uid);
  EXPECT_EQ(feed["rows"][0]["link"], "https://qorvane.example/get");
  EXPECT_EQ(Req(cat, "social.feed")["rows"], json::array());

  // Starts at 1 because one share was made above. The loop brings the total to exactly
  // kSharesPerHour, so the next one is the first over the limit.
  for (int i = 1; i < kSharesPerHour; ++i) ASSERT_TRUE(Req(ann, "social.share", share)["ok"]) << i;
  EXPECT_EQ(Req(ann, "social.share", share)["code"], kSocialTooMany);
  for (int i = 1; i < kRequestsPerHour; ++i)
    ASSERT_TRUE(Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Hi"}, {"to", {bob.uid}}})["ok"]) << i;
  // The limit holds whether the recipients are named or, as here, left to be all friends.
  EXPECT_EQ(Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Hi"}})["code"], kSocialTooMany);
  // All the shares and requests above carry the same time, so one step of an hour and a
  // millisecond takes every one of them out of the count. The tokens, good for 24 hours, stay
  // valid.
  now_ += 3600 * 1000 + 1;
  EXPECT_TRUE(Req(ann, "social.share", share)["ok"]);
  EXPECT_TRUE(Req(ann, "social.request", {{"title", "Qorvane"}, {"message", "Hi"}})["ok"]);
}

TEST_P(SocialServiceTest, BadRequestsGetAnErrorReply) {
  User ann = Join("Ann");
  // Each row breaks one rule and leaves the rest of the request in order where it can, so the code
  // points at that rule.
  struct Case {
    const char* what;
    json req;
    int code;
  } cases[] = {
      {"unknown op", {{"op", "social.nope"}, {"token", ann.token}}, kSocialMalformed},
      {"login without a games session", {{"op", "social.login"}, {"permissions", kAll}}, kSocialNotSignedIn},
      {"unknown permission", {{"op", "social.login"}, {"games_token", ann.gamesToken}, {"permissions", {"publish_actions"}}}, kSocialBadValue},
      {"unknown field", {{"op", "social.graph"}, {"token", ann.token}, {"path", "me?fields=password"}}, kSocialBadValue},
      {"unknown node", {{"op", "social.graph"}, {"token", ann.token}, {"path", "me/../x"}}, kSocialBadValue},
      {"link not https", {{"op", "social.share"}, {"token", ann.token}, {"link", "javascript:x"}, {"title", "Q"}}, kSocialBadValue},
      {"unknown recipient", {{"op", "social.request"}, {"token", ann.token}, {"title", "Q"}, {"message", "m"}, {"to", {"123456789012"}}}, kSocialUnknown},
      {"control characters", {{"op", "social.request"}, {"token", ann.token}, {"title", "Q"}, {"message", "a\nb"}}, kSocialBadValue},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Social() also expects Handle() to return true: a refused request still counts as taken and
    // gets its reply.
    json r = Social(c.req);
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["code"], c.code);
  }
  std::string got;
  // Sent directly because Social() would add the rid that is left out here. The reply then carries
  // 0.
  EXPECT_TRUE(social_->Handle(R"({"op":"social.graph"})", [&](std::string r) { got = r; }));
  EXPECT_EQ(json::parse(got)["rid"], 0);  // refused at once, on this thread
  // False means the operation is not a social one, so the caller can offer the message to another
  // service.
  EXPECT_FALSE(social_->Handle(R"({"op":"games.signin","rid":1})", [](std::string) {}));
}

}  // namespace
}  // namespace qv::social
