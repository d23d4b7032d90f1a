// The lobby and room panels on four (and more) devices over the in-memory transport.
#include <gtest/gtest.h>

#include <map>

#include "online/game_settings.h"
#include "online/lobby_fixture.h"
#include "online/player_listing.h"
#include "online/room_listing.h"
#include "online/transforms.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"

namespace qv::test {
namespace {

// Expected texts come from the same table the widgets use, in the English the fixture sets, so
// rewording an entry doesn't break the tests that go through here.
std::string Text(std::string_view key) { return LocalisationSystem::GetLocalisedValue(key); }

// A hidden panel reads as "", whatever text it still holds, so comparing with "" means that no
// toast is showing.
std::string Toast(Engine& e) {
  return LobbyTest::Visible(e, "showMesssagePanel") ? LobbyTest::W(e, "showMessageText").Text() : "";
}

// Warnings have a panel of their own, apart from the toast; here too "" means hidden.
std::string Warn(Engine& e) { return LobbyTest::Visible(e, "MessagePanel") ? LobbyTest::W(e, "warnMessage").Text() : ""; }

// Takes one room through its whole life: four ways in (create, by name, from the list, at random),
// the start, and one member leaving afterwards. The devices are added in order, so device N is
// also the Nth to enter, and the expected rows rely on that.
TEST_F(LobbyTest, FourDevicesFillARoomByNameByListAndAtRandomAndTheMasterStartsIt) {
  Engine& host = Host("r1");
  Engine& byName = JoinByName("r1");

  Engine& byList = AddDevice(false);
  // Comparing the whole vector also proves that no other room is listed.
  ASSERT_TRUE(Until([&] { return RoomRows(byList) == std::vector<std::string>{"#r1"}; }));
  ASSERT_TRUE(TapRoomRow(byList, "r1"));
  ASSERT_TRUE(Until([&] { return Net(byList).InRoom() && RoomPanelShown(byList); }));
  EXPECT_TRUE(RoomRows(byList).empty());  // the list empties once a room is joined

  Engine& atRandom = AddDevice(false);
  ASSERT_TRUE(Until([&] { return InLobby(atRandom); }));
  Tap(atRandom, "JoinARandomRoom");
  ASSERT_TRUE(Until([&] { return Net(atRandom).InRoom() && RoomPanelShown(atRandom); }));

  Engine* four[] = {&host, &byName, &byList, &atRandom};
  // News of a new member reaches the devices in different frames, so the test waits until all four
  // show four rows before comparing their contents.
  ASSERT_TRUE(Until([&] {
    for (Engine* e : four)
      if (MemberRows(*e).size() != 4) return false;
    return true;
  }));
  const auto avatars = host.Res().SpriteSet("avatar");
  // Device N stores avatar N and the set is indexed from 0, so "p4" needs avatars[4], the fifth
  // sprite.
  ASSERT_GE(avatars.size(), 5u);
  const std::vector<std::string> expected = {"p1@" + avatars[1], "p2@" + avatars[2], "p3@" + avatars[3],
                                             "p4@" + avatars[4]};
  for (Engine* e : four) {
    EXPECT_EQ(MemberRows(*e), expected);
    // 500 - 100 = 400 on every device: creating, joining by name, from the list and at random all
    // cost the same.
    EXPECT_EQ(Coins(*e), 400);
  }
  // The creator had no goal stored: the room carries the lobby's defaults, written once.
  for (Engine* e : four) {
    EXPECT_EQ(Net(*e).CurrentRoom().Property("GameMode"), net::Value(3));
    EXPECT_EQ(Net(*e).CurrentRoom().Property("GameValue"), net::Value(2));
    // Exactly two properties means that nothing besides the goal was written to the room.
    EXPECT_EQ(Net(*e).CurrentRoom().CustomProperties().size(), 2u);
  }
  EXPECT_EQ(Net(host).CurrentRoom().MaxPlayers(), 4);
  EXPECT_TRUE(Visible(host, "startObj"));
  EXPECT_FALSE(Visible(byName, "startObj"));

  // Someone in the lobby meanwhile: the room must never come back to its list.
  Engine& watcher = AddDevice(false);
  // The watcher is a fifth device that stays outside, the only one here that can tell whether the
  // closed room turns up in a list.
  ASSERT_TRUE(Until([&] { return InLobby(watcher); }));

  Tap(host, "startObj");
  ASSERT_TRUE(Until([&] {
    for (Engine* e : four)
      if (SceneOf(*e) != "SelectMultiplayerSerial") return false;
    return true;
  }));
  EXPECT_FALSE(Net(host).CurrentRoom().IsOpen());
  EXPECT_FALSE(Net(host).CurrentRoom().IsVisible());

  // One goes back to the menu: the room has a free place again, but it is closed and hidden.
  Tap(atRandom, "Back2Menu");
  // A fixed second (60 frames) instead of Until, because the point is that the watcher's list
  // stays empty, and an absence can't be waited for.
  Seconds(1);
  EXPECT_EQ(SceneOf(atRandom), "Menu");
  EXPECT_EQ(Net(host).CurrentRoom().PlayerCount(), 3);
  EXPECT_TRUE(RoomRows(watcher).empty());
  // With r1 closed no room is left to match, so the random join has to fail even though r1 holds
  // only 3 of its 4 players.
  Tap(watcher, "JoinARandomRoom");
  ASSERT_TRUE(Until([&] { return Toast(watcher) == Text("menu_cnra"); }));
}

// A joiner never creates the room it names: the attempt fails, the 100 coins are gone (500 to
// 400), and the device returns to the lobby without help.
TEST_F(LobbyTest, AJoinerTypingANameNoRoomHasPaysAndIsBackInTheLobby) {
  Engine& e = AddDevice(false);
  ASSERT_TRUE(Until([&] { return InLobby(e); }));
  Type(e, "roomNameField", "nowhere");
  Tap(e, "CreateRoom");
  ASSERT_TRUE(Until([&] { return Toast(e) == Text("menu_rmcof"); }));
  EXPECT_EQ(Coins(e), 400);
  ASSERT_TRUE(Until([&] { return InLobby(e); }));
  EXPECT_TRUE(Logged("may not exist"));
  // 3.1 s is 186 frames, by which time the toast must have hidden itself again.
  Seconds(3.1);
  EXPECT_FALSE(Visible(e, "showMesssagePanel"));
}

TEST_F(LobbyTest, AHostTypingAnExistingNameEntersAsAMemberAndTheCreatorsGoalStays) {
  // The lobby isn't opened by AddDevice here, so that the goal is in the store before the scene
  // loads.
  Engine& creator = AddDevice(true, 500, false);
  creator.Store().SetInt(keys::selected_mode2, 1);
  creator.Store().SetInt(keys::selected_value, 10);
  ASSERT_TRUE(creator.LoadSceneNow("GameLobby"));
  ASSERT_TRUE(Until([&] { return InLobby(creator); }));
  Type(creator, "roomNameField", "den");
  Tap(creator, "CreateRoom");
  // The second host may enter only after the creator's goal is in the room; otherwise the test
  // couldn't tell a kept goal from one that arrived late.
  ASSERT_TRUE(Until([&] { return Net(creator).CurrentRoom().Property("GameMode").has_value(); }));

  Engine& second = AddDevice(true, 500, false);
  second.Store().SetInt(keys::selected_mode2, 2);
  second.Store().SetInt(keys::selected_value, 300);
  ASSERT_TRUE(second.LoadSceneNow("GameLobby"));
  ASSERT_TRUE(Until([&] { return InLobby(second); }));
  Type(second, "roomNameField", "den");
  Tap(second, "CreateRoom");
  ASSERT_TRUE(Until([&] { return RoomPanelShown(second) && MemberRows(second).size() == 2; }));
  // Half a second gives a wrong overwrite by the second host time to reach both devices before the
  // goal is checked.
  Seconds(0.5);
  EXPECT_FALSE(Net(second).IsMasterClient());
  EXPECT_FALSE(Visible(second, "startObj"));
  EXPECT_EQ(Coins(second), 400);
  // Both copies of the room are read: mode 1 with value 10 must stand, not the second host's 2 and
  // 300.
  for (Engine* e : {&creator, &second}) {
    EXPECT_EQ(Net(*e).CurrentRoom().Property("GameMode"), net::Value(1));
    EXPECT_EQ(Net(*e).CurrentRoom().Property("GameValue"), net::Value(10));
  }

  // Out again and into a room of its own: now it is the master, and the start is its to press.
  Tap(second, "OnClick_LeaveRoom");
  ASSERT_TRUE(Until([&] { return InLobby(second); }));
  Type(second, "roomNameField", "den2");
  Tap(second, "CreateRoom");
  ASSERT_TRUE(Until([&] { return RoomPanelShown(second) && Net(second).IsMasterClient(); }));
  // Two more frames let the scene catch up with the master role before the start button is
  // checked.
  Frames(2);
  EXPECT_TRUE(Visible(second, "startObj"));
  EXPECT_EQ(Net(second).CurrentRoom().Property("GameMode"), net::Value(2));
  EXPECT_EQ(Net(second).CurrentRoom().Property("GameValue"), net::Value(300));
}

TEST_F(LobbyTest, OpeningTheLobbyWhileInARoomShowsThatRoom) {
  Engine& host = Host("r1");
  // This device enters the room through its room client alone, before any lobby scene exists, so
  // the scene has to find the membership when it opens instead of being told by a join event.
  Engine& back = AddDevice(false, 500, false);
  Net(back).SetAutomaticallySyncScene(true);
  Net(back).SetGameVersion(MasterManager::GameSettings()->GameVersion());  // players of one version meet
  ASSERT_TRUE(Net(back).ConnectUsingSettings());
  ASSERT_TRUE(Until([&] { return Net(back).IsConnectedAndReady(); }));
  ASSERT_TRUE(Net(back).JoinRoom("r1"));
  ASSERT_TRUE(Until([&] { return Net(back).InRoom(); }));
  ASSERT_TRUE(back.LoadSceneNow("GameLobby"));
  Frames(2);
  EXPECT_TRUE(RoomPanelShown(back));
  EXPECT_EQ(MemberRows(back).size(), 2u);
  EXPECT_EQ(MemberRows(host).size(), 2u);
}

// What an attempt costs: nothing for an empty name or without a connection; the random join
// pays first whatever follows.
TEST_F(LobbyTest, CoinsAreTakenExactlyWhereAnAttemptIsMade) {
  // Each row is one attempt by a device that starts with 500 coins. The toast is a text key, and
  // nullptr means that no toast may show.
  struct Case {
    const char* what;
    bool connected;
    const char* name;
    const char* tap;
    int coins;
    const char* toast;
  } cases[] = {
      {"empty name", true, "", "CreateRoom", 500, "gmcantempty"},
      {"not connected", false, "r9", "CreateRoom", 500, nullptr},
      {"random, not connected", false, "", "JoinARandomRoom", 400, nullptr},
      {"random, no room open", true, "", "JoinARandomRoom", 400, "menu_cnra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device for each case keeps the balances independent; the earlier ones stay on the hub
    // but never enter a room.
    Engine& e = AddDevice(false);
    ASSERT_TRUE(Until([&] { return InLobby(e); }));
    if (!c.connected) {
      // The tap must come after the connection is really down, so the test waits for that and not
      // just for the call.
      Net(e).Disconnect();
      ASSERT_TRUE(Until([&] { return !Net(e).IsConnected(); }));
    }
    Type(e, "roomNameField", c.name);
    Tap(e, c.tap);
    // A fixed wait, since some cases expect that nothing happens and so give no event to wait for.
    Seconds(0.5);
    EXPECT_EQ(Coins(e), c.coins);
    EXPECT_EQ(Toast(e), c.toast ? Text(c.toast) : "");
    EXPECT_FALSE(Net(e).InRoom());
  }
}

// The lobby says what a try costs before it takes anything, and the balance follows each
// charge. Taking back one's own kept place is no new entry: it is not charged again.
TEST_F(LobbyTest, TheCostIsSaidFirstAndTakingBackOnesOwnPlaceIsFree) {
  Engine& host = Host("r1");
  Engine& a = AddDevice(false);
  ASSERT_TRUE(Until([&] { return InLobby(a); }));
  // The wording is spelled out here, so a change to this text or to the price has to be made in
  // the test as well.
  EXPECT_EQ(W(a, "roomCostText").Text(), "Each try to enter a room costs 100 coins, even if it fails. You have 500 coins.");
  Type(a, "roomNameField", "r1");
  Tap(a, "CreateRoom");
  ASSERT_TRUE(Until([&] { return RoomPanelShown(a); }));
  EXPECT_EQ(Coins(a), 400);
  EXPECT_EQ(W(a, "roomCostText").Text(), "Each try to enter a room costs 100 coins, even if it fails. You have 400 coins.");

  // Leaving keeps the place for 30 s. The wait for the lobby is at most 4 s of virtual time, so
  // the return falls well within it.
  Tap(a, "OnClick_LeaveRoom");
  ASSERT_TRUE(Until([&] { return InLobby(a); }));
  Type(a, "roomNameField", "r1");
  Tap(a, "CreateRoom");
  // The host's rows are part of the condition: the place has to be active again for others too,
  // not only on the returning device.
  ASSERT_TRUE(Until([&] { return RoomPanelShown(a) && MemberRows(host).size() == 2; }));
  ASSERT_TRUE(Net(a).Rejoined());
  EXPECT_EQ(Coins(a), 400);
  EXPECT_TRUE(Logged("own kept place; no coins taken"));

  // A new place in another room is paid again, from the list as by name.
  Engine& other = Host("r2");
  Tap(a, "OnClick_LeaveRoom");
  // Both r1 and r2 must be listed before the tap, which shows that the list fills again after a
  // room is left.
  ASSERT_TRUE(Until([&] { return InLobby(a) && RoomRows(a).size() == 2; }));
  ASSERT_TRUE(TapRoomRow(a, "r2"));
  ASSERT_TRUE(Until([&] { return RoomPanelShown(a) && MemberRows(other).size() == 2; }));
  EXPECT_FALSE(Net(a).Rejoined());
  // The running balance is 500 - 100 for r1, nothing for the return to r1, then - 100 for r2,
  // which leaves 300.
  EXPECT_EQ(Coins(a), 300);
}

TEST_F(LobbyTest, WhenTheCreatorLeavesEveryMemberIsBackInTheLobby) {
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  Engine& b = JoinByName("r1");
  // Everyone has to be in before the creator leaves, or a member could be back in the lobby for
  // another reason.
  ASSERT_TRUE(Until([&] { return MemberRows(host).size() == 3; }));
  Tap(host, "OnClick_LeaveRoom");
  // The creator is checked along with the members: all three end in the lobby with no room panel
  // and no member rows left over.
  for (Engine* e : {&host, &a, &b}) {
    ASSERT_TRUE(Until([&] { return InLobby(*e); }));
    EXPECT_FALSE(RoomPanelShown(*e));
    EXPECT_TRUE(MemberRows(*e).empty());
  }
  // The creator's place is kept as an inactive member for the room's 30 s.
  EXPECT_TRUE(Logged("Joined Lobby"));
}

TEST_F(LobbyTest, StartWithThreeMembersWarnsAndTheRoomStaysOpenAndListed) {
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  JoinByName("r1");
  Engine& watcher = AddDevice(false);
  // The watcher must see the room before the press, so that the same list afterwards shows it was
  // never withdrawn.
  ASSERT_TRUE(Until([&] { return MemberRows(host).size() == 3 && RoomRows(watcher) == std::vector<std::string>{"#r1"}; }));

  // Click goes to the scene directly because Tap would fail the test on a hidden widget.
  a.CurrentScene()->Click(W(a, "startObj"));  // a member's press is nothing, even were the button shown
  Frames(2);
  EXPECT_EQ(Warn(a), "");

  Tap(host, "startObj");
  Frames(2);
  EXPECT_EQ(Warn(host), Text("lobbycheckcon"));
  Seconds(1);
  EXPECT_EQ(SceneOf(host), "GameLobby");
  EXPECT_TRUE(Net(host).CurrentRoom().IsOpen());
  EXPECT_TRUE(Net(host).CurrentRoom().IsVisible());
  EXPECT_EQ(RoomRows(watcher), std::vector<std::string>{"#r1"});
  // Together with the 2 frames and the second above, about 2.6 s have passed since the press, and
  // the warning must be gone by then.
  Seconds(1.6);
  EXPECT_EQ(Warn(host), "");
}

TEST_F(LobbyTest, ReadyReachesTheMasterOnlyFromItsOwnSender) {
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  Engine& b = JoinByName("r1");
  ASSERT_TRUE(Until([&] { return MemberRows(host).size() == 3; }));
  auto* masterList = host.CurrentScene()->Find<PlayerLisitngsMenu>();
  // Reads the flag from the master's own row, found by actor number in the master's copy of the
  // room. A missing row also reads as not ready, which is why all three rows are awaited first.
  auto readyOf = [&](Engine& who) {
    auto* row = masterList->RowOf(Net(host).CurrentRoom().GetPlayer(Net(who).LocalPlayer().ActorNumber()));
    return row && row->Ready;
  };

  Tap(a, "OnClick_ReadyUp");
  // The sender's label changes with the tap itself, while the master learns of it by message;
  // hence a plain check here and a wait on the next line.
  EXPECT_EQ(W(a, "_ReadyUpText").Text(), "R");
  ASSERT_TRUE(Until([&] { return readyOf(a); }));
  Tap(a, "OnClick_ReadyUp");
  EXPECT_EQ(W(a, "_ReadyUpText").Text(), "N");
  ASSERT_TRUE(Until([&] { return !readyOf(a); }));

  // The master has no ready button, and a press that reached it anyway does nothing.
  EXPECT_FALSE(Visible(host, "OnClick_ReadyUp"));
  host.CurrentScene()->Click(W(host, "OnClick_ReadyUp"));
  EXPECT_EQ(W(host, "_ReadyUpText").Text(), "N");

  // A report from a naming b is ignored: the server stamps the real sender.
  const int bActor = Net(b).LocalPlayer().ActorNumber();
  // Calls the room client directly, past the button, to send what the panel itself would not:
  // actor b's number with a true flag, from device a.
  ASSERT_TRUE(Net(a).Rpc(PlayerLisitngsMenu::kView, "RPC_ChangeReadyState", net::RpcTarget::MasterClient,
                         {bActor, true}));
  Seconds(0.5);
  EXPECT_FALSE(readyOf(b));
  EXPECT_TRUE(Logged("names player " + std::to_string(bActor)));
}

// Every member reads which room it is in, how full it is and every member's ready mark (the
// master's copy of the flags), and the heading and the start button say when it is full.
TEST_F(LobbyTest, EveryMemberSeesTheRoomCodeItsCountAndEveryReadyMark) {
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  Engine& b = JoinByName("r1");
  Engine* three[] = {&host, &a, &b};
  // Maps each row's name to its mark, so row order doesn't matter. It needs distinct nicknames,
  // which the fixture's "pN" gives.
  const auto marks = [](Engine& e) {
    std::map<std::string, std::string> out;
    for (auto& row : e.CurrentScene()->Find<PlayerLisitngsMenu>()->_listing)
      out[row->_Text->Text()] = row->_readyMark->Text();
    return out;
  };
  const std::string host_ = Text("lobby_host"), ready = Text("lobby_rdy"), notReady = Text("lobby_nrdy");
  Tap(a, "OnClick_ReadyUp");
  const std::map<std::string, std::string> oneReady = {{"p1", host_}, {"p2", ready}, {"p3", notReady}};
  // The whole map is compared on every device, the master's included, so a missing row or a wrong
  // mark for anyone keeps it waiting.
  ASSERT_TRUE(Until([&] {
    for (Engine* e : three)
      if (marks(*e) != oneReady) return false;
    return true;
  }));
  for (Engine* e : three) {
    EXPECT_EQ(W(*e, "roomCodeText").Text(), "Room code: r1");
    EXPECT_EQ(W(*e, "roomCountText").Text(), "Players: 3/4");
    EXPECT_EQ(W(*e, "waitingRoomText").Text(), Text("lobby_wrr"));
  }
  // With 3 of 4 players the master's button is there but drawn as disabled; the fourth player
  // turns it green below.
  EXPECT_EQ(W(host, "startObj").image->sprite, "buttonDisabled");

  // A newcomer learns who is ready already; the room is full now.
  Engine& c = JoinByName("r1");
  Engine* four[] = {&host, &a, &b, &c};
  // The size is tested first because at() throws when "p2" has no row yet.
  ASSERT_TRUE(Until([&] { return marks(c).size() == 4 && marks(c).at("p2") == ready; }));
  for (Engine* e : four) EXPECT_EQ(W(*e, "roomCountText").Text(), "Players: 4/4");
  EXPECT_EQ(W(host, "waitingRoomText").Text(), Text("lobby_fullm"));
  // The master and the members get different headings for a full room, and the members' names the
  // master, here p1.
  EXPECT_EQ(W(c, "waitingRoomText").Text(), "The room is full. Waiting for p1 to start.");
  EXPECT_EQ(W(host, "startObj").image->sprite, "buttonGreen");

  // Taken back, the mark drops everywhere; a member who leaves enters its next room not ready.
  Tap(a, "OnClick_ReadyUp");
  ASSERT_TRUE(Until([&] { return marks(c).at("p2") == notReady && marks(b).at("p2") == notReady; }));
  // b is made ready on purpose before it leaves, so that coming back as not ready proves a reset
  // and not merely a default.
  Tap(b, "OnClick_ReadyUp");
  ASSERT_TRUE(Until([&] { return marks(host).at("p3") == ready; }));
  Tap(b, "OnClick_LeaveRoom");
  ASSERT_TRUE(Until([&] { return InLobby(b) && marks(host).size() == 3; }));
  EXPECT_EQ(W(host, "roomCountText").Text(), "Players: 3/4");
  EXPECT_EQ(W(host, "waitingRoomText").Text(), Text("lobby_wrr"));
  Type(b, "roomNameField", "r1");
  Tap(b, "CreateRoom");
  ASSERT_TRUE(Until([&] { return marks(host).size() == 4 && marks(b).size() == 4; }));
  // Both sides of the state are checked: the label of b's own button and the mark beside its row.
  EXPECT_EQ(W(b, "_ReadyUpText").Text(), "N");
  EXPECT_EQ(marks(b).at("p3"), notReady);
}

// Marks from anyone but the master are not taken.
TEST_F(LobbyTest, ReadyMarksFromAMemberAreIgnored) {
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  Engine& b = JoinByName("r1");
  ASSERT_TRUE(Until([&] { return MemberRows(b).size() == 3; }));
  // The arguments are the actor numbers to be shown as ready, here a's own. They go to the other
  // members directly, as only the master's broadcast should.
  ASSERT_TRUE(Net(a).Rpc(PlayerLisitngsMenu::kView, "RPC_ReadyMarks", net::RpcTarget::Others,
                         {Net(a).LocalPlayer().ActorNumber()}));
  Seconds(0.5);
  for (auto& row : b.CurrentScene()->Find<PlayerLisitngsMenu>()->_listing) EXPECT_FALSE(row->Ready);
  EXPECT_TRUE(Logged("who is not the master client"));
  (void)host;
}

TEST_F(LobbyTest, RoomRowsAreMatchedByExactName) {
  Engine& e = AddDevice(false);
  ASSERT_TRUE(Until([&] { return InLobby(e); }));
  auto* list = e.CurrentScene()->Find<RoomListingMenu>();
  // Hands updates straight to the list's callback, so the exact names, repeats and order are under
  // the test's control and no real room is needed.
  auto report = [&](std::vector<net::RoomInfo> rooms) {
    list->OnRoomListUpdate(rooms);
    Frames(1);
  };
  // Three reports make two rows: the second "Den" updates the first one's row, while "den" differs
  // in case and gets its own.
  report({{"Den", 1, 4, false}, {"Den", 2, 4, false}, {"den", 1, 4, false}});
  EXPECT_EQ(RoomRows(e), (std::vector<std::string>{"#Den", "#den"}));
  // The last field marks a room as removed. "DEN" matches no row and changes nothing, "Den" loses
  // its row, and "den" stays with its count of 1.
  report({{"DEN", 0, 0, true}, {"Den", 0, 0, true}});
  EXPECT_EQ(RoomRows(e), std::vector<std::string>{"#den"});
  EXPECT_EQ(list->Find("den")->RoomInfo.playerCount, 1);
}

TEST_F(LobbyTest, MemberRowsAreRebuiltOnEveryShowing) {
  // A member leaves and takes its place back, and neither device may show it twice or lose it when
  // the original keep time runs out.
  Engine& host = Host("r1");
  Engine& a = JoinByName("r1");
  ASSERT_TRUE(Until([&] { return MemberRows(host).size() == 2; }));
  Tap(a, "OnClick_LeaveRoom");
  ASSERT_TRUE(Until([&] { return InLobby(a); }));
  // The place is kept for the room's 30 s, as an inactive member without a row.
  EXPECT_TRUE(Net(host).CurrentRoom().GetPlayer(2).IsInactive());
  // The host's rows count active members only, so one is left although actor 2 is still in the
  // room's data.
  EXPECT_EQ(MemberRows(host).size(), 1u);
  Type(a, "roomNameField", "r1");
  Tap(a, "CreateRoom");
  ASSERT_TRUE(Until([&] { return RoomPanelShown(a) && MemberRows(a).size() == 2; }));
  Seconds(0.5);
  EXPECT_EQ(MemberRows(a).size(), 2u);
  EXPECT_EQ(MemberRows(host).size(), 2u);
  EXPECT_EQ(Net(a).LocalPlayer().ActorNumber(), 2);  // its kept place back, not a second one
  // Steps past the moment when the place would have lapsed counted from the leaving; the return
  // must have cancelled that, so actor 2 is still active and the count still 2.
  Seconds(30);
  EXPECT_FALSE(Net(host).CurrentRoom().GetPlayer(2).IsInactive());
  EXPECT_EQ(Net(host).CurrentRoom().PlayerCount(), 2);
}

TEST_F(LobbyTest, DestroyChildrenAtOnceOrAtTheEndOfTheFrame) {
  Engine& e = AddDevice(false);
  auto* list = e.CurrentScene()->Find<RoomListingMenu>();
  // Runs the deferred way first, then the immediate one, on the same list, so each pass has to
  // leave the container empty for the next.
  for (bool now : {false, true}) {
    list->OnRoomListUpdate({{"a", 1, 4, false}, {"b", 1, 4, false}});
    Widget& content = W(e, "lobbyPanel/roomListPanel/_content");
    ASSERT_EQ(content.Children().size(), 2u);
    Transforms::DestroyChildren(*list, content, now);
    // Deferred children still count as 2 until the frame ends but are already inactive; immediate
    // ones are gone at once.
    EXPECT_EQ(content.Children().size(), now ? 0u : 2u);
    for (auto& c : content.Children()) EXPECT_FALSE(c->ActiveSelf());
    // The rows' widgets were destroyed without the list knowing, so its entries are dropped by
    // hand before Clear and before the next pass reports the same names.
    list->_listing.clear();
    list->Clear();
    // One frame is what a deferred destruction needs to finish.
    Frames(1);
    EXPECT_TRUE(content.Children().empty());
  }
}

TEST_F(LobbyTest, ALostConnectionShowsTheWaitingStatusAndReopeningConnectsAgain) {
  Engine& host = Host("r1");
  Engine& joiner = AddDevice(false);
  ASSERT_TRUE(Until([&] { return RoomRows(joiner).size() == 1; }));
  EXPECT_EQ(W(joiner, "status").Text(), Text("menu_status") + Text("menu_ready"));
  EXPECT_FALSE(Visible(joiner, "waitingAnim"));

  // One device is in a room and the other in the lobby, so the loss is checked from both states
  // with the same expectations.
  for (Engine* e : {&host, &joiner}) Net(*e).DropConnection();
  ASSERT_TRUE(Until([&] { return !Net(host).IsConnected() && !Net(joiner).IsConnected(); }));
  Frames(2);
  for (Engine* e : {&host, &joiner}) {
    EXPECT_EQ(W(*e, "status").Text(), Text("menu_status") + " ...");
    EXPECT_TRUE(Visible(*e, "waitingAnim"));
    EXPECT_FALSE(RoomPanelShown(*e));
    EXPECT_TRUE(RoomRows(*e).empty());
  }
  EXPECT_TRUE(Logged("Disconnected from the room server at"));

  // Opening the scene again is what reconnects; nothing is asked of the room client here.
  ASSERT_TRUE(joiner.LoadScene("GameLobby"));
  ASSERT_TRUE(Until([&] { return InLobby(joiner); }));
}

TEST_F(LobbyTest, WithNoServerTheLobbyWaitsAndTheBackButtonStillWorks) {
  Engine& e = AddDevice(false, 500, false);
  net::ClientSettings s = Net(e).Settings();
  s.port = 9;  // nothing listens there on this machine
  Net(e).SetSettings(s);
  // Takes the hub's in-memory transport away again, since AddDevice installed it and it would
  // answer whatever the port. Both settings must be in place before the scene opens.
  Net(e).SetTransportFactory(nullptr);
  ASSERT_TRUE(e.LoadSceneNow("GameLobby"));
  Frames(2);
  EXPECT_EQ(W(e, "status").Text(), Text("menu_status") + " ...");
  EXPECT_TRUE(Visible(e, "waitingAnim"));
  // The back button has to work while the connection is still pending, so nothing is awaited
  // first.
  Tap(e, "BackToMenu");
  Frames(2);
  EXPECT_EQ(SceneOf(e), "Menu");
}

TEST_F(LobbyTest, APlayerWithoutANicknameIsQorAndAFreshNumber) {
  Engine& fresh = AddDevice(false, 500, false, false);
  // Queue fixes the next random draw, so the generated name can be checked exactly: 4711 gives
  // "qor4711".
  fresh.Rand().Queue(4711);
  ASSERT_TRUE(fresh.LoadSceneNow("GameLobby"));
  EXPECT_EQ(W(fresh, "playerNameField").Text(), "qor4711");
  ASSERT_TRUE(Until([&] { return Net(fresh).InLobby(); }));
  EXPECT_EQ(Net(fresh).NickName(), "qor4711");
  EXPECT_EQ(Net(fresh).LocalPlayerProperties().at("PlayerImgPro"), net::Value(0));
  // The generated name isn't stored, and that is why opening the lobby again draws a new number,
  // 9998, instead of showing the old one.
  EXPECT_FALSE(fresh.Store().HasKey(keys::QorNickName));
  fresh.Rand().Queue(9998);
  ASSERT_TRUE(fresh.LoadSceneNow("GameLobby"));
  EXPECT_EQ(W(fresh, "playerNameField").Text(), "qor9998");
}

// An asset type used only by this test, so the number of loaded instances is exactly the number of
// Probe objects alive.
struct Probe : DataAsset<Probe>, SingletonAsset<Probe> {
  static constexpr const char* kAssetType = "Probe";
};

TEST(SingletonAsset, FindsTheOneLoadedAssetAndSearchesAgainAfterAFailure) {
  EXPECT_EQ(MasterManager::GameSettings()->GameVersion(), "0.0.3");
  EXPECT_EQ(Probe::Instance(), nullptr);  // none loaded
  {
    Probe a, b;
    // Two candidates give nullptr, just as none does: the lookup answers only when the choice is
    // unique. Both are destroyed at the end of this block.
    EXPECT_EQ(Probe::Instance(), nullptr);  // two loaded
  }
  Probe only;
  // The earlier nullptr results must not have been remembered, or the single instance would not be
  // found now. The second call has to give the same object.
  EXPECT_EQ(Probe::Instance(), &only);
  EXPECT_EQ(Probe::Instance(), &only);
}

// What the server's refusals show, and that the lobby is where the player is afterwards.
TEST_F(LobbyTest, EachRefusalHasItsToastAndLogLine) {
  // Each row pairs a server frame with the text key of its toast and a part of the log line it
  // must cause.
  struct Case {
    const char* frame;
    const char* toast;
    const char* log;
  } cases[] = {
      {R"({"op":"fail","req":"joinOrCreate","code":26,"msg":"server full"})", "menu_twarn",
       "Room creation failed: server full"},
      {R"({"op":"fail","req":"join","code":21,"msg":"room full"})", "menu_rmcof", "may be full or closed"},
      {R"({"op":"fail","req":"joinRandom","code":24,"msg":"no match"})", "menu_cnra", "Joining a random room failed"},
      // Busy past the room client's own tries: the room may be fine, the server needs a moment.
      {R"({"op":"fail","req":"join","code":27,"msg":"busy"})", "menu_busy", "server is busy"},
      {R"({"op":"fail","req":"joinOrCreate","code":27,"msg":"busy"})", "menu_busy", "server is busy"},
      {R"({"op":"fail","req":"joinRandom","code":27,"msg":"busy"})", "menu_busy", "server is busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    // A new device for each row starts without a toast, so what is read belongs to this refusal.
    Engine& e = AddDevice(true);
    ASSERT_TRUE(Until([&] { return InLobby(e); }));
    // The frame goes straight into the room client as if the server had sent it, so refusals such
    // as a full server need no real crowd.
    Net(e).ReceiveFrameForTests(c.frame);
    Frames(2);
    EXPECT_EQ(Toast(e), Text(c.toast));
    EXPECT_TRUE(Logged(c.log));
    EXPECT_TRUE(Until([&] { return InLobby(e); }));
  }
}

}  // namespace
}  // namespace qv::test
