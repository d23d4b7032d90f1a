// Remote calls, scene sync, held calls, events and the turn manager.
#include "net_fixture.h"
#include "services/net/protocol.h"
#include "services/net/turn_manager.h"

namespace qv::net::test {
namespace {

using namespace std::chrono_literals;
namespace proto = net::proto;

// What one receiver saw, as "method(args)@sender".
struct CallLog {
  std::vector<std::string> calls;
  Client::RpcHandler Handler() {
    return [this](const RemoteCall& c) {
      calls.push_back(c.method + ToText(c.args) + "@" + std::to_string(c.sender.ActorNumber()));
    };
  }
};

TEST_F(NetTest, BufferedCallsBelongToTheirSceneAndReachLateJoinersInOrder) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  std::vector<std::string> bLoads;
  b.SetSceneLoader([&](const std::string& s) { bLoads.push_back(s); });
  Enter(a, "scenes");
  Enter(b, "scenes");
  CallLog aLog, bLog;
  auto ra = a.RegisterReceiver("GameLobby", "Wheel", aLog.Handler());
  auto rb = b.RegisterReceiver("GameLobby", "Wheel", bLog.Handler());

  ASSERT_TRUE(a.Rpc("Wheel", "RPC_CallSerialsOfWheel", RpcTarget::All, {231}));
  // The sender's own copy comes back from the server like everyone else's.
  ASSERT_TRUE(PumpUntil([&] { return aLog.calls.size() == 1 && bLog.calls.size() == 1; }));
  EXPECT_EQ(aLog.calls, (std::vector<std::string>{"RPC_CallSerialsOfWheel[231]@1"}));

  // The master moves the room on: the call above is no longer buffered.
  ASSERT_TRUE(a.LoadLevel("MultiplayerGamePlay"));
  EXPECT_EQ(a.CurrentScene(), "MultiplayerGamePlay");
  ASSERT_TRUE(a.Rpc("TurnBasedGamePlay", "RPC_AssignIndexFromRandToCard", RpcTarget::All,
                    {std::string("Master"), std::string("Police"), std::string("Robber"), std::string("Thief")}));
  ASSERT_TRUE(a.Rpc("TurnBasedGamePlay", "RPC_HideStartButton", RpcTarget::All, {false}));
  ASSERT_TRUE(PumpUntil([&] { return bLoads.size() == 1; }));
  EXPECT_EQ(bLoads[0], "MultiplayerGamePlay");
  EXPECT_EQ(b.CurrentScene(), "MultiplayerGamePlay");

  Client& c = Connect("cy");
  std::vector<std::string> cLoads;
  c.SetSceneLoader([&](const std::string& s) { cLoads.push_back(s); });
  Enter(c, "scenes");
  EXPECT_EQ(cLoads, (std::vector<std::string>{"MultiplayerGamePlay"}));
  PumpFor(200ms);  // buffered calls arrive and wait for the match controller

  CallLog cLog;
  auto rc = c.RegisterReceiver("MultiplayerGamePlay", "TurnBasedGamePlay", cLog.Handler());
  ASSERT_TRUE(PumpUntil([&] { return cLog.calls.size() == 2; }));
  EXPECT_EQ(cLog.calls, (std::vector<std::string>{
                            R"(RPC_AssignIndexFromRandToCard["Master", "Police", "Robber", "Thief"]@1)",
                            "RPC_HideStartButton[false]@1"}));
  // The wheel call of the earlier scene never reaches the late joiner.
  EXPECT_EQ(cLog.calls.size(), 2u);

  // A member still on the old scene cannot add to the new scene's buffer.
  Client& d = Connect("di");
  d.SetAutomaticallySyncScene(false);
  Enter(d, "scenes");
  EXPECT_EQ(d.CurrentScene(), "GameLobby");
  ASSERT_TRUE(d.Rpc("Wheel", "RPC_CallSerialsOfWheel", RpcTarget::All, {240}));
  ASSERT_TRUE(PumpUntil([&] { return Rec(d).Has("error:" + std::to_string(proto::kBadValue)); }));
  EXPECT_EQ(bLog.calls.size(), 1u);
}

// A member whose match screen is created after the master client sent the
// first deal still receives that deal before any pick.
TEST_F(NetTest, CallsWaitForTheirReceiverAndKeepTheirOrder) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& c = Connect("cy");
  for (Client* x : {&a, &b, &c}) Enter(*x, "held");
  ASSERT_TRUE(a.LoadLevel("MultiplayerGamePlay"));
  CallLog aLog, cLog, bLog;
  auto ra = a.RegisterReceiver("MultiplayerGamePlay", "TurnBasedGamePlay", aLog.Handler());
  ASSERT_TRUE(a.Rpc("TurnBasedGamePlay", "Deal", RpcTarget::All, {1}));
  ASSERT_TRUE(PumpUntil([&] { return c.CurrentScene() == "MultiplayerGamePlay"; }));
  auto rc = c.RegisterReceiver("MultiplayerGamePlay", "TurnBasedGamePlay", cLog.Handler());
  ASSERT_TRUE(PumpUntil([&] { return cLog.calls.size() == 1; }));
  ASSERT_TRUE(c.Rpc("TurnBasedGamePlay", "Pick", RpcTarget::All, {2}));
  ASSERT_TRUE(PumpUntil([&] { return aLog.calls.size() == 2 && b.CurrentScene() == "MultiplayerGamePlay"; }));
  PumpFor(200ms);  // the calls reach b and wait for its controller

  // b's controller only now exists; an unrelated receiver of the scene does not release its calls.
  CallLog other;
  auto ro = b.RegisterReceiver("MultiplayerGamePlay", "Emoji", other.Handler());
  b.Poll();
  EXPECT_TRUE(bLog.calls.empty());
  auto rb = b.RegisterReceiver("MultiplayerGamePlay", "TurnBasedGamePlay", bLog.Handler());
  ASSERT_TRUE(a.Rpc("TurnBasedGamePlay", "Pick", RpcTarget::All, {3}));
  ASSERT_TRUE(PumpUntil([&] { return bLog.calls.size() == 3; }));
  EXPECT_EQ(bLog.calls, (std::vector<std::string>{"Deal[1]@1", "Pick[2]@3", "Pick[3]@1"}));
  EXPECT_TRUE(other.calls.empty());

  // A receiver that goes away stops receiving.
  rb.Reset();
  ASSERT_TRUE(a.Rpc("TurnBasedGamePlay", "Pick", RpcTarget::All, {4}));
  ASSERT_TRUE(PumpUntil([&] { return cLog.calls.size() == 4; }));
  EXPECT_EQ(bLog.calls.size(), 3u);
}

TEST_F(NetTest, CallsToTheMasterAndToOthersAreNotKeptForLateJoiners) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& c = Connect("cy");
  for (Client* x : {&a, &b, &c}) Enter(*x, "targets");
  CallLog aLog, bLog, cLog;
  auto ra = a.RegisterReceiver("GameLobby", "PlayerLisitngsMenu", aLog.Handler());
  auto rb = b.RegisterReceiver("GameLobby", "PlayerLisitngsMenu", bLog.Handler());
  auto rc = c.RegisterReceiver("GameLobby", "PlayerLisitngsMenu", cLog.Handler());

  ASSERT_TRUE(b.Rpc("PlayerLisitngsMenu", "RPC_ChangeReadyState", RpcTarget::MasterClient, {2, true}));
  ASSERT_TRUE(a.Rpc("PlayerLisitngsMenu", "Note", RpcTarget::Others, {std::string("hi")}));
  ASSERT_TRUE(a.Rpc("PlayerLisitngsMenu", "SelfOnly", RpcTarget::MasterClient, {}));
  ASSERT_TRUE(PumpUntil([&] { return aLog.calls.size() == 2 && bLog.calls.size() == 1 && cLog.calls.size() == 1; }));
  PumpFor(200ms);  // time for anything wrongly sent to show up
  // The master's own copy and b's call travel different ways; their order is not fixed.
  std::sort(aLog.calls.begin(), aLog.calls.end());
  EXPECT_EQ(aLog.calls, (std::vector<std::string>{"RPC_ChangeReadyState[2, true]@2", "SelfOnly[]@1"}));
  EXPECT_EQ(bLog.calls, (std::vector<std::string>{R"(Note["hi"]@1)"}));
  EXPECT_EQ(cLog.calls, bLog.calls);

  Client& d = Connect("di");
  CallLog dLog;
  auto rd = d.RegisterReceiver("GameLobby", "PlayerLisitngsMenu", dLog.Handler());
  Enter(d, "targets");
  PumpFor(200ms);  // time for anything wrongly sent to show up
  EXPECT_TRUE(dLog.calls.empty());
}

TEST_F(NetTest, ServerStampsTheRealSender) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Enter(a, "stamp");
  Enter(b, "stamp");
  CallLog aLog;
  auto ra = a.RegisterReceiver("GameLobby", "V", aLog.Handler());
  b.SendRawFrameForTests(R"({"op":"rpc","from":1,"to":"all","scene":"GameLobby","view":"V","name":"Spoof","args":[]})");
  b.SendRawFrameForTests(R"({"op":"ev","from":1,"code":1,"to":"others","data":[0,4]})");
  ASSERT_TRUE(PumpUntil([&] { return aLog.calls.size() == 1 && Rec(a).events.size() == 1; }));
  EXPECT_EQ(aLog.calls[0], "Spoof[]@2");
  EXPECT_EQ(Rec(a).events[0].sender.ActorNumber(), 2);
}

TEST_F(NetTest, EventsReachTheirReceiverGroup) {
  Client& a = Connect("ana");
  Client& b = Connect("bo");
  Client& c = Connect("cy");
  for (Client* x : {&a, &b, &c}) Enter(*x, "events");
  ASSERT_TRUE(PumpUntil([&] { return a.CurrentRoom().PlayerCount() == 3; }));
  struct Case {
    EventGroup group;
    Client* sender;
    std::vector<Client*> receivers;
  };
  const Case cases[] = {
      {EventGroup::All, &c, {&a, &b, &c}},
      {EventGroup::Others, &c, {&a, &b}},
      {EventGroup::MasterClient, &b, {&a}},
  };
  int code = 1;
  for (const Case& k : cases) {
    for (Client* x : {&a, &b, &c}) Rec(*x).events.clear();
    ASSERT_TRUE(k.sender->RaiseEvent(code, {2, 4}, k.group));
    ASSERT_TRUE(PumpUntil([&] {
      for (Client* r : k.receivers)
        if (Rec(*r).events.empty()) return false;
      return true;
    })) << "event " << code;
    PumpFor(200ms);  // time for anything wrongly sent to show up
    for (Client* x : {&a, &b, &c}) {
      const bool expected = std::find(k.receivers.begin(), k.receivers.end(), x) != k.receivers.end();
      ASSERT_EQ(Rec(*x).events.size(), expected ? 1u : 0u) << "event " << code << " at " << x->NickName();
      if (!expected) continue;
      const NetEvent& e = Rec(*x).events[0];
      EXPECT_EQ(e.code, code);
      EXPECT_EQ(e.content, (ValueList{2, 4}));
      EXPECT_EQ(e.sender.ActorNumber(), k.sender->LocalPlayer().ActorNumber());
    }
    ++code;
  }
}

class TurnLog : public TurnListener {
 public:
  void OnTurnBegins(int turn) override { lines.push_back("begins:" + std::to_string(turn)); }
  void OnTurnCompleted(int turn) override { lines.push_back("completed:" + std::to_string(turn)); }
  void OnPlayerMove(const Player& p, int turn, const Value& m) override {
    lines.push_back("move:" + std::to_string(p.ActorNumber()) + ":" + std::to_string(turn) + ":" + ToText(m));
  }
  void OnPlayerFinished(const Player& p, int turn, const Value& m) override {
    lines.push_back("finished:" + std::to_string(p.ActorNumber()) + ":" + std::to_string(turn) + ":" + ToText(m));
  }
  void OnTurnTimeEnds(int turn) override { lines.push_back("time-ends:" + std::to_string(turn)); }
  std::vector<std::string> lines;
};

// On the hub's virtual clock, so the match's 100-second turns run in no time and a slow
// machine cannot end a turn early.
TEST_F(HubTest, TurnManagerBeginsCompletesAndTimesOutTurns) {
  Client& a = Add("ana", 1);
  Client& b = Add("bo", 2);
  Enter(a, "turns");
  Enter(b, "turns");
  TurnManager ta(a), tb(b);
  TurnLog la, lb;
  ta.SetListener(&la);
  tb.SetListener(&lb);
  ta.TurnDuration = tb.TurnDuration = 100;

  EXPECT_FALSE(tb.BeginTurn());  // only the master client begins turns
  ASSERT_TRUE(ta.BeginTurn());
  ASSERT_TRUE(FramesUntil([&] { return tb.Turn() == 1 && ta.Turn() == 1; }));
  EXPECT_GT(tb.RemainingSecondsInTurn(), 99.0);
  ASSERT_TRUE(tb.SendMove(7, false));
  ASSERT_TRUE(tb.SendMove(8, true));
  ASSERT_TRUE(FramesUntil([&] { return la.lines.size() == 3 && lb.lines.size() == 3; }));
  EXPECT_FALSE(tb.SendMove(9, true));  // one finishing move per player and turn
  Seconds(60);
  ASSERT_TRUE(ta.SendMove(5, true));
  ASSERT_TRUE(FramesUntil([&] { return la.lines.size() == 5 && lb.lines.size() == 5; }));
  const std::vector<std::string> expected{"begins:1", "move:2:1:7", "finished:2:1:8", "finished:1:1:5", "completed:1"};
  EXPECT_EQ(la.lines, expected);
  EXPECT_EQ(lb.lines, expected);

  // Nobody moves in turn 2: its time ends once on each device, after 100 s and not before.
  ASSERT_TRUE(ta.BeginTurn());
  ASSERT_TRUE(FramesUntil([&] { return lb.lines.back() == "begins:2"; }));
  Seconds(99);
  EXPECT_EQ(la.lines.back(), "begins:2");
  ASSERT_TRUE(FramesUntil([&] { return la.lines.back() == "time-ends:2" && lb.lines.back() == "time-ends:2"; }, 240));
  Seconds(5);
  EXPECT_EQ(std::count(la.lines.begin(), la.lines.end(), "time-ends:2"), 1);
}

}  // namespace
}  // namespace qv::net::test
