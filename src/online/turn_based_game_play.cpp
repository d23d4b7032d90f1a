#include "online/turn_based_game_play.h"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/online_seats.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {

using ui::L;

// Who plays a seat online: the person on this device for its own seat; another device for
// the others, except that the master client's timers decide for a seat whose player left.
class OnlineSeat : public match::SeatDriver {
 public:
  OnlineSeat(const TurnBasedGamePlay& game, int seat) : game_(game), seat_(seat) {}
  int TurnSeconds(Random&) const override { return 20; }
  int GuessSeconds(Random&) const override { return 20; }
  bool TakesTaps() const override { return Here(); }
  bool DecidesOnTimeout() const override { return game_.DecidesFor(seat_); }
  // Nobody named in time: the guess is missed.
  match::Guess GuessOnTimeout(int&) const override { return {}; }
  bool SeesOwnCulprit() const override { return Here(); }
  bool OwnsDevice() const override { return Here(); }

 private:
  bool Here() const { return game_.LocalSeat() == seat_; }
  const TurnBasedGamePlay& game_;
  int seat_;
};

std::string ReasonCode(const std::string& reason) {
  if (reason == "time") return "1";
  if (reason == "score") return "2";
  return "3";
}

int IntProperty(const net::Player& p, const char* key, int fallback) {
  auto v = p.Property(key);
  const std::int32_t* i = v ? net::AsInt(*v) : nullptr;
  return i ? *i : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Binding and creation

void TurnBasedGamePlay::Describe(Binder& b) {
  BindTable(b);
  b.Bind("playerNo", playerNo, Need::Text);
  b.Bind("playerActorNumber", playerActorNumber, Need::Text);
  b.Bind("playerImg", playerImg, Need::Image);
  b.Bind("MessageButton", MessageButton);
  b.Bind("leftBadge", leftBadge);
  b.Bind("centerNameText", centerNameText, Need::Text);
  b.Bind("instructionText", instructionText, Need::Text);
  b.Bind("_uInfo", _uInfo, Need::Text);
  b.Bind("_playerCount", _playerCount, Need::Text);
  b.Bind("_starGameText", _starGameText, Need::Text);
  b.Bind("logText", logText, Need::Text);
  b.Bind("_exitButton", _exitButton);
  b.Bind("findCulpritInstruction", findCulpritInstruction, Need::Text);
  b.Bind("emoBox", emoBox);
  b.Bind("contentView", contentView);
  b.Bind("contentData", contentData, Need::Button);
  for (auto [name, clip] : {std::pair{"startGameSound", &startGameSound}, {"playerTurn", &playerTurn},
                            {"businessmanMusic", &businessmanMusic}, {"copMusic", &copMusic},
                            {"catchTheTheifNowMusic", &catchTheTheifNowMusic}, {"correctAnsS", &correctAnsS},
                            {"wrongAnsS", &wrongAnsS}, {"missedChance", &missedChance}, {"popMsg", &popMsg}})
    b.Bind(name, *clip);

  // The start panel's button of the shared table: online the player at seat 0 starts.
  b.Op("StartGameButton", [] {});
  b.Op("ClickHereCondition", [this] { ClickHereCondition(); });
  for (int n = 1; n <= 4; ++n) b.Op(fmt::format("clickCard{}", n), [this, n] { clickCard(n - 1); });
  b.Op("Culprit1ImgClicked", [this] { Culprit1ImgClicked(); });
  b.Op("Culprit2ImgClicked", [this] { Culprit2ImgClicked(); });
  for (int n = 1; n <= 4; ++n) b.Op(fmt::format("OpenEmoMessageBox{}", n), [this, n] { OpenEmoMessageBox(n - 1); });
  b.Op("CloseEmoMessageBox", [this] { CloseEmoMessageBox(); });
  b.Op("ExitFromGame", [this] { ExitFromGame(); });
  b.Op("exitYes", [this] { exitYes(); });
  b.Op("exitNo", [this] { exitNo(); });
}

net::Client* TurnBasedGamePlay::Net() const { return engine().Service<net::RoomClient>(); }
const std::string& TurnBasedGamePlay::Font() const { return myfonts[U(StoredFontIndex(Store()) != 0 ? 1 : 0)]; }

void TurnBasedGamePlay::ApplyLanguage() {
  std::initializer_list<const Widget*> keep = {playerName[0], playerName[1], playerName[2], playerName[3],
                                               centerNameText, culprit1Name, culprit2Name, _uInfo};
  ui::ApplyFont(scene().Root(), Font(), keep);
}

void TurnBasedGamePlay::Play(const AudioClip& clip) {
  if (clip.Valid() && !replaying_) ui::PlayOnce(*this, clip);
}

bool TurnBasedGamePlay::IsMaster() const {
  auto* net = Net();
  return net && net->LocalPlayer().ActorNumber() == masterActor_ && masterActor_ != 0;
}

bool TurnBasedGamePlay::DecidesFor(int seat) const {
  if (seat < 0 || seat > 3) return false;
  if (seat == localSeat_) return !departed[U(seat)];
  return IsMaster() && departed[U(seat)];
}

int TurnBasedGamePlay::SeatOfActor(int actor) const {
  for (int i = 0; i < 4; ++i)
    if (actorOfSeat[U(i)] == actor && actor != 0) return i;
  return -1;
}

void TurnBasedGamePlay::Awake() {
  ApplyStoredLanguage(Store());
  toast.Attach(*this, MessagePanel, warnMessage, ui::Toast::Overlap::FirstEnds);
  AssginEmo();
  TakeCardComponents("TurnBasedGamePlay");
  colon_ = L("ofpgcolon");
  for (Widget* badge : leftBadge)
    if (Widget* label = badge->Child("label")) label->SetText(L("mgLeftSeat"));
  _exit->SetFont(Font());
  _exit->SetText(L("ofpgExit"));

  auto* net = Net();
  if (net) {
    masterActor_ = net->CurrentRoom().MasterClientId();
    auto room = net->CurrentRoom();
    if (auto v = room.Property("GameMode"); v && net::AsInt(*v)) mode2 = *net::AsInt(*v);
    if (auto v = room.Property("GameValue"); v && net::AsInt(*v)) finalValue = *net::AsInt(*v);
    rpc_ = net->RegisterReceiver("MultiplayerGamePlay", kView, [this](const net::RemoteCall& c) { OnCall(c); });
  }
  if (!rules::GoalInBounds(mode2, finalValue))
    log::Error("TurnBasedGamePlay: the room's goal {} {} is not one the goal screen accepts", mode2, finalValue);

  match::MatchFlow::Setup setup;
  setup.goal = {mode2, finalValue};
  setup.dealHere = false;
  setup.booksHere = false;
  setup.bookingDelay = 0.5;
  setup.clockAfterShuffle = true;
  setup.sortsHere = false;
  for (int s = 0; s < 4; ++s) setup.seats[U(s)] = std::make_shared<OnlineSeat>(*this, s);
  UpdatePlayerTexts();
  setup.booksHere = IsMaster();
  setup.serial = serial;
  flow.Configure(std::move(setup), flowSteps, this, Rand());
  flow.OnDecision([this](const match::Decision& d) { Decided(d); });
  ReadTable();
  DoRandomCardInitialize();
  ApplyLanguage();
}

void TurnBasedGamePlay::Start() {
  if (auto* net = Net()) {
    turns_ = std::make_unique<net::TurnManager>(*net);
    turns_->TurnDuration = 100;
    turns_->SetListener(this);
  }
  _starGameText->SetFont(Font());
  _starGameText->SetText(L("mgpsgt") + "\n<b><color=orange><size=35>" + L("smsTitle1") + "...</size></color></b>");
  // The master client waits too: should the player at seat 0 leave first, it starts for it.
  if (localSeat_ == 0 || IsMaster()) StartStep(StarPlaying(), "StarPlaying");
  std::string key = "ofpgToast3";
  if (mode2 == keys::goalScore) {
    key = "ofpgToast4";
    sandTimerText->SetText(L("ofpgpTS") + colon_ + std::to_string(finalValue));
  } else if (mode2 == keys::goalLevels) {
    key = "ofpgToast5";
    sandTimerText->SetText(L("ofpgpLvl") + colon_ + std::to_string(flow.levelCount()));
  }
  ShowWarnMessage(L(key), 3);
  _exitButton->SetActive(true);
}

void TurnBasedGamePlay::OnEnable() {
  if (auto* net = Net(); net && !listening_) {
    net->AddListener(this);
    listening_ = true;
  }
}

void TurnBasedGamePlay::OnDisable() {
  if (auto* net = Net(); net && listening_) {
    net->RemoveListener(this);
    listening_ = false;
  }
}

void TurnBasedGamePlay::OnDestroy() {
  OnDisable();
  turns_.reset();
}

void TurnBasedGamePlay::Update() {
  // Until the mark is back the room is still sending what it holds: run through it.
  if (awaitingMark_) catchUp_ = true;
  // Far behind (a screen created late, a device back from a lost connection): replay what
  // waits, and the shuffles and reveals after it, until the level waits for a decision as it
  // does on the other devices. A call a moment early only runs the clock up to its step.
  if (pending_.size() > 1 || (!pending_.empty() && !started_)) catchUp_ = true;
  Pump();
  using Ph = match::MatchFlow::Phase;
  auto passing = [this] {
    return flow.phase() == Ph::Shuffling || flow.phase() == Ph::Revealing || (flow.phase() == Ph::Judged && closing_);
  };
  if (pending_.empty() && !(catchUp_ && passing())) {
    catchUp_ = false;
    replaying_ = false;
    flowNow += DeltaTime();
    flowSteps.RunTimers();
  } else {
    replaying_ = true;
    for (int i = 0; i < 2000 && (!pending_.empty() || (catchUp_ && passing())) && !over_; ++i) {
      flowNow += 0.05;
      flowSteps.RunTimers();
      Pump();
    }
  }
  flow.Frame();
  logText->SetText(fmt::format(" Delete Card:{}\n Turn Count: {}\n value:{}", flow.deleteCard(), flow.turnCount(),
                               finalValue));
}

Step TurnBasedGamePlay::StarPlaying() {
  co_await Wait(3.5);
  while (!started_ && !over_ && !DecidesFor(0)) co_await NextFrame();
  if (!started_ && !over_) Send("RPC_HideStartButton", {false});
}

// ---------------------------------------------------------------------------------------------
// Seats, the turn order and the deal

void TurnBasedGamePlay::UpdatePlayerTexts() {
  centerNameText->SetFont(myfonts[0]);
  sandTimerText->SetFont(Font());
  instructionText->SetFont(Font());
  log::Info("Again Called Updating player list");
  auto* net = Net();
  if (!net) return;
  const auto players = online::PlayersInNextOrder(*net);
  const net::Player local = net->LocalPlayer();
  _uInfo->SetText("<color=yellow>" + local.NickName() + "</color>");
  // The seats are fixed by the first full list; a player who leaves keeps its seat.
  if (players.size() == 4 && actorOfSeat == std::array<int, 4>{}) {
    std::array<int, 4> ids{};
    for (size_t i = 0; i < 4; ++i) ids[i] = players[i].ActorNumber();
    playerIndexes = online::SeatsAsText(ids);
    for (size_t i = 0; i < 4; ++i) actorOfSeat[i] = std::stoi(playerIndexes[i]);
  }
  localSeat_ = SeatOfActor(local.ActorNumber());
  const auto avatars = engine().Res().SpriteSet("avatar");
  std::array<bool, 4> placed{};
  std::array<int, 4> order{-1, -1, -1, -1};
  for (const net::Player& p : players) {
    const int i = SeatOfActor(p.ActorNumber());
    if (i < 0) continue;
    const bool mine = p.IsLocal();
    for (Widget* w : {playerName[U(i)], playerNo[U(i)], playerScore[U(i)]})
      if (w->text) {
        w->text->color = mine ? Color{255, 224, 102, 255} : Color{255, 255, 255, 255};
        w->Touch();
      }
    MessageButton[U(i)]->SetActive(mine);
    const int number = p.GetPlayerNumber();
    if (number >= 1 && number <= 4 && order[U(number - 1)] < 0) {
      order[U(number - 1)] = i;
      placed[U(i)] = true;
    } else {
      log::Error("TurnBasedGamePlay: player {} has number {}, not a free turn position", p.ActorNumber(), number);
    }
    pName[U(i)] = p.NickName();
    const int a = IntProperty(p, "PlayerImgPro", 0);
    playerImges[U(i)] = a >= 0 && U(a) < avatars.size() ? avatars[U(a)] : std::string();
    scoresheet[U(i)] = p.GetScore();
    playerNo[U(i)]->SetText(playerIndexes[U(i)] + " .");
    playerName[U(i)]->SetFont(myfonts[0]);
    playerName[U(i)]->SetText(pName[U(i)]);
    playerScore[U(i)]->SetText(playerIndexes[U(i)] + ". " + std::to_string(scoresheet[U(i)]));
    playerActorNumber[U(i)]->SetText(playerIndexes[U(i)]);
    if (!playerImges[U(i)].empty()) playerImg[U(i)]->SetSprite(playerImges[U(i)]);
  }
  // Seats whose players are gone take the turn positions left over, in the old order.
  for (int k = 0; k < 4; ++k) {
    const int s = serial[U(k)];
    if (placed[U(s)]) continue;
    for (int t = 0; t < 4; ++t)
      if (order[U(t)] < 0) {
        order[U(t)] = s;
        placed[U(s)] = true;
        break;
      }
  }
  serial = order;
  _playerCount->SetText(std::to_string(local.ActorNumber()));
}

void TurnBasedGamePlay::ReadTable() {
  std::array<int, 4> byTurn{};
  for (size_t k = 0; k < 4; ++k) byTurn[k] = scoresheet[U(serial[k])];
  flow.SetTable(serial, byTurn);
}

void TurnBasedGamePlay::DoRandomCardInitialize() {
  log::Info("Again Called List");
  if (!IsMaster()) return;
  rules::RuleState draw;
  rules::randomlyValueAssignedPart(draw, Rand());
  const auto& d = draw.randomindexgen;
  Send("RPC_AssignIndexFromRandToCard", {d[0], d[1], d[2], d[3]});
}

// ---------------------------------------------------------------------------------------------
// Remote calls: who may send each, then what every receiver does

bool TurnBasedGamePlay::SentByMaster(const net::RemoteCall& c) const {
  return c.sender.ActorNumber() == masterActor_ && masterActor_ != 0;
}

bool TurnBasedGamePlay::SentBySeat(const net::RemoteCall& c, int seat) const {
  if (seat < 0 || seat > 3) return false;
  const int actor = c.sender.ActorNumber();
  return actor == actorOfSeat[U(seat)] || (departed[U(seat)] && actor == masterActor_);
}

void TurnBasedGamePlay::Send(const std::string& method, net::ValueList args) {
  if (auto* net = Net()) net->Rpc(kView, method, net::RpcTarget::All, std::move(args));
}

void TurnBasedGamePlay::Decided(const match::Decision& d) {
  using K = match::Decision::Kind;
  // What this device decided before it fell behind is already among the calls it replays.
  if (replaying_) return;
  switch (d.kind) {
    case K::Pick:
      Send("RPC_ChangeTurnDeleteCountValue", {flow.deleteCard() + 1, d.card, 0});
      break;
    case K::OpenWindow:
      Send("RPC_ChangeTurnDeleteCountValue", {flow.deleteCard(), 3, 1});
      break;
    case K::Guess:
      Send("RPC_CulpritSelected", {d.guess.box1, d.guess.box2, false});
      break;
    case K::CloseLevel:
      Send("RPC_CloseTheResultDialog", {false, 5, 0});
      break;
    case K::TimeUp:
      if (endSent_) return;
      endSent_ = true;
      Send("RPC_SandTimeEndGoResult", {std::string("..."), 5});
      break;
  }
}

void TurnBasedGamePlay::OnCall(const net::RemoteCall& c) {
  ++callsSeen_;
  // After a rejoin the room delivers the scene's calls again from the first: skip those
  // this screen has already applied.
  if (callsSeen_ <= seenBeforeDrop_) return;
  if (c.method == "RPC_SandTimeEndGoResult") ++timeEndCalls_;
  pending_.push_back({Pending::Kind::Call, c, -1});
  // Applied in the frame's step, where the clock can run ahead when many have come at once.
}

void TurnBasedGamePlay::Pump() {
  while (!pending_.empty() && !over_) {
    Pending& p = pending_.front();
    if (p.kind != Pending::Kind::Call) {
      const int seat = p.seat;
      if (seat >= 0 && seat < 4) {
        if (p.kind == Pending::Kind::Departed) {
          departed[U(seat)] = true;
          returning_[U(seat)] = false;
          leftBadge[U(seat)]->SetActive(true);
        } else if (p.kind == Pending::Kind::Returning && departed[U(seat)]) {
          returning_[U(seat)] = true;
        }
      }
      pending_.pop_front();
      continue;
    }
    const Fit f = Fits(p.call);
    if (f == Fit::Later) return;
    const net::RemoteCall call = std::move(p.call);
    pending_.pop_front();
    if (f == Fit::Now)
      Dispatch(call);
    else
      log::Error("TurnBasedGamePlay: {}{} from player {} does not fit this step of the level; ignored", call.method,
                 net::ToText(call.args), call.sender.ActorNumber());
  }
}

// Where a call may wait: for a step the level will reach by its own timers.
TurnBasedGamePlay::Fit TurnBasedGamePlay::Fits(const net::RemoteCall& c) const {
  using Ph = match::MatchFlow::Phase;
  const Ph ph = flow.phase();
  const std::string& m = c.method;
  const int taken = flow.deleteCard();
  auto modOf = [&]() -> int {
    return c.args.size() == 3 && std::holds_alternative<std::int32_t>(c.args[2]) ? std::get<std::int32_t>(c.args[2]) : -1;
  };
  if (ph == Ph::Over) return Fit::Never;
  if (m == "RPC_AssignIndexFromRandToCard") {
    if (ph == Ph::Waiting || ph == Ph::Shuffling || (ph == Ph::Picking && taken == 0)) return Fit::Now;
    // The next level's deal follows the close, which the level takes after its booking wait.
    return ph == Ph::Judged && closing_ ? Fit::Later : Fit::Never;
  }
  if (m == "RPC_HideStartButton") return ph == Ph::Waiting ? Fit::Now : Fit::Never;
  if (m == "RPC_ChangeTurnDeleteCountValue") {
    const int mod = modOf();
    if (mod == 0) {
      if (ph == Ph::Picking) return Fit::Now;
      return (ph == Ph::Shuffling || ph == Ph::Revealing) && taken < 4 ? Fit::Later : Fit::Never;
    }
    if (mod == 1) {
      if (ph == Ph::PoliceTurn) return Fit::Now;
      return ph == Ph::Revealing && taken == 4 ? Fit::Later : Fit::Never;
    }
    return Fit::Now;
  }
  if (m == "RPC_CulpritSelected") return ph == Ph::Guessing ? Fit::Now : ph == Ph::PoliceTurn ? Fit::Later : Fit::Never;
  if (m == "RPC_CloseTheResultDialog") return ph == Ph::Judged ? Fit::Now : ph == Ph::Guessing ? Fit::Later : Fit::Never;
  return Fit::Now;
}

void TurnBasedGamePlay::Dispatch(const net::RemoteCall& c) {
  const auto& a = c.args;
  auto isInt = [&](size_t i) { return i < a.size() && std::holds_alternative<std::int32_t>(a[i]); };
  auto isBool = [&](size_t i) { return i < a.size() && std::holds_alternative<bool>(a[i]); };
  auto isStr = [&](size_t i) { return i < a.size() && std::holds_alternative<std::string>(a[i]); };
  auto I = [&](size_t i) { return std::get<std::int32_t>(a[i]); };
  auto B = [&](size_t i) { return std::get<bool>(a[i]); };
  auto S = [&](size_t i) { return std::get<std::string>(a[i]); };
  auto refuse = [&](const char* why) {
    log::Error("TurnBasedGamePlay: {}{} from player {} refused: {}", c.method, net::ToText(c.args),
               c.sender.ActorNumber(), why);
  };
  const std::string& m = c.method;
  if (m == "RPC_AssignIndexFromRandToCard") {
    if (a.size() != 4 || !isStr(0) || !isStr(1) || !isStr(2) || !isStr(3)) return refuse("not four role names");
    if (!SentByMaster(c)) return refuse("only the master client deals");
    std::array<std::string, 4> roles{S(0), S(1), S(2), S(3)};
    auto sorted = roles;
    std::sort(sorted.begin(), sorted.end());
    std::array<std::string, 4> all{std::string(rules::kMaster), std::string(rules::kPolice),
                                   std::string(rules::kRobber), std::string(rules::kThief)};
    std::sort(all.begin(), all.end());
    if (sorted != all) return refuse("not one of each role");
    RPC_AssignIndexFromRandToCard(roles[0], roles[1], roles[2], roles[3]);
  } else if (m == "RPC_HideStartButton") {
    if (a.size() != 1 || !isBool(0)) return refuse("wrong arguments");
    if (!SentBySeat(c, 0)) return refuse("only the player at seat 0 starts");
    RPC_HideStartButton(B(0));
  } else if (m == "RPC_ChangeTurnDeleteCountValue") {
    if (a.size() != 3 || !isInt(0) || !isInt(1) || !isInt(2)) return refuse("wrong arguments");
    const int seat = flow.CurrentSeat();
    if (!SentBySeat(c, seat)) return refuse("not the turn of the sender");
    RPC_ChangeTurnDeleteCountValue(I(0), I(1), I(2));
  } else if (m == "RPC_CulpritSelected") {
    if (a.size() != 3 || !isInt(0) || !isInt(1) || !isBool(2)) return refuse("wrong arguments");
    if (flow.phase() != match::MatchFlow::Phase::Guessing || !SentBySeat(c, flow.CurrentSeat()))
      return refuse("only the police player names the culprit");
    const match::Guess g{I(0), I(1)};
    const bool known = (g.box1 == 1 && g.box2 == 0) || (g.box1 == 0 && g.box2 == 1) || (g.box1 == 0 && g.box2 == 0);
    if (!known) return refuse("no such choice");
    RPC_CulpritSelected(g.box1, g.box2, B(2));
  } else if (m == "RPC_CloseTheResultDialog") {
    if (a.size() != 3 || !isBool(0) || !isInt(1) || !isInt(2)) return refuse("wrong arguments");
    if (!SentByMaster(c)) return refuse("only the master client closes a level");
    RPC_CloseTheResultDialog(B(0), I(1), I(2));
  } else if (m == "RPC_SandTimeEndGoResult") {
    if (a.size() != 2 || !isStr(0) || !isInt(1)) return refuse("wrong arguments");
    if (!SentByMaster(c)) return refuse("only the master client ends the match");
    RPC_SandTimeEndGoResult(S(0), I(1));
  } else {
    refuse("no such call");
  }
}

void TurnBasedGamePlay::RPC_AssignIndexFromRandToCard(const std::string& s1, const std::string& s2,
                                                      const std::string& s3, const std::string& s4) {
  flow.SetDeal({s1, s2, s3, s4});
  log::Info("<{}_{}\n _{}_{}>", s1, s2, s3, s4);
}

void TurnBasedGamePlay::RPC_HideStartButton(bool doNow) {
  if (started_) return;
  started_ = true;
  startGamePanel->SetActive(doNow);
  MessagePanel->SetActive(doNow);
  flow.Start();
}

void TurnBasedGamePlay::RPC_ChangeTurnDeleteCountValue(int dCard, int _index, int mod) {
  flow.ChangeTurnDeleteCountValue(dCard, _index, mod);
}

void TurnBasedGamePlay::RPC_CulpritSelected(int b1, int b2, bool val1) {
  flow.CulpritSelected(b1, b2, val1);
  findCulpritWindow->SetActive(val1);
  findCulpritInstruction->SetActive(val1);
}

void TurnBasedGamePlay::RPC_CloseTheResultDialog(bool off, int sec, int dCard) {
  if (flow.phase() != match::MatchFlow::Phase::Judged) {
    log::Error("TurnBasedGamePlay: a level close before the level was judged; ignored");
    return;
  }
  // A player gone from the room has no score to read back: every device books its points.
  if (auto* net = Net())
    for (int t = 0; t < 4; ++t) {
      const int seat = serial[U(t)];
      if (!net->CurrentRoom().GetPlayer(actorOfSeat[U(seat)]).IsValid()) scoresheet[U(seat)] += levelPoints_[U(t)];
    }
  UpdatePlayerTexts();
  ReadTable();
  // The next level's deal goes out before the goal test, as the room expects it.
  DoRandomCardInitialize();
  showResultDialog->SetActive(off);
  closing_ = true;
  flow.CloseTheResultDialog(off, sec, dCard);
}

void TurnBasedGamePlay::RPC_SandTimeEndGoResult(const std::string& txt, int val1) {
  flow.SandTimeEndGoResult(txt, val1);
  sandTimerText->SetText(txt);
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TurnBasedGamePlay::ClickHereCondition() { flow.DeckTapped(); }
void TurnBasedGamePlay::clickCard(int c) { flow.CardTapped(c); }
void TurnBasedGamePlay::Culprit1ImgClicked() { flow.BoxTapped(1); }
void TurnBasedGamePlay::Culprit2ImgClicked() { flow.BoxTapped(2); }

// ---------------------------------------------------------------------------------------------
// What the flow shows

void TurnBasedGamePlay::ShowStarted(const match::Goal&, int) {
  startGamePanel->SetActive(false);
  Play(startGameSound);
}

void TurnBasedGamePlay::ShowClock(int min, int secs) {
  sandTimerText->SetText(std::to_string(min) + colon_ + std::to_string(secs));
}

void TurnBasedGamePlay::ShowClockFill(float fill) { sandTimerImage->SetFill(fill); }

void TurnBasedGamePlay::ShowShuffle(bool on) { Shuffle(on); }

void TurnBasedGamePlay::Announce(int seat, bool police) {
  centerNameText->SetText("<color=orange><size=20>" + pName[U(seat)] + "</size></color>");
  const bool mine = seat == localSeat_;
  if (!police)
    instructionText->SetText(mine ? L("ofpgpch") : L("mgipac") + "\n" + L("mgpleasewait"));
  else if (mine)
    instructionText->SetText(L(state.detect_culprit ? "ofpgpchtftt" : "ofpgpchtftr"));
  else
    instructionText->SetText(L(state.detect_culprit ? "ofpgiitt" : "ofpgiitr") + "\n" + L("mgpleasewait"));
  Play(playerTurn);
}

void TurnBasedGamePlay::ShowTurn(int seat, bool police, bool) {
  // A player who came back plays again from its next turn on.
  if (returning_[U(seat)]) {
    returning_[U(seat)] = false;
    departed[U(seat)] = false;
    leftBadge[U(seat)]->SetActive(false);
  }
  Announce(seat, police);
}

void TurnBasedGamePlay::HideTurnLights() { TurnLightsOff(); }

void TurnBasedGamePlay::ShowTurnLight(int seat, bool on) { playerTurns[U(seat)]->SetActive(on); }

void TurnBasedGamePlay::ShowTurnTimer(int seat, int tick, float fill) {
  TurnTimer(seat, tick, fill);
  if (tick == 1) TimerCount(seat)->SetFont(Font());
}

void TurnBasedGamePlay::ShowTurnTimeWarning(int, bool) {
  ShowWarnMessage(L("ofpgama"), 2.5);
  centerClickButton->SetActive(false);
  viewCardSelectOption->SetActive(false);
}

void TurnBasedGamePlay::ShowTurnTimeUp(int seat, bool, bool) {
  TimerCount(seat)->SetText(L("ofpgtu"));
  playerTurns[U(seat)]->SetActive(false);
}

void TurnBasedGamePlay::HideTurnTimer(int seat) { Table::HideTurnTimer(seat); }

void TurnBasedGamePlay::OpenCardPanel(bool) {
  viewCardSelectOption->SetActive(true);
  pickaCard->SetFont(Font());
  pickaCard->SetText(L("ofpgpict"));
}

void TurnBasedGamePlay::CloseCardPanel() { viewCardSelectOption->SetActive(false); }
void TurnBasedGamePlay::HideDeck() { centerClickButton->SetActive(false); }
void TurnBasedGamePlay::ShowDeck() { centerClickButton->SetActive(true); }

void TurnBasedGamePlay::TakeCard(int card) { Table::TakeCard(card); }
void TurnBasedGamePlay::ShowTravel(int seat, bool on) { Travel(seat, on); }

void TurnBasedGamePlay::RevealCard(int s, std::string_view role, bool faceUp) {
  const CardModel* m = cardModel[U(s)];
  auto face = [&](int i) { return m ? m->Face(i) : std::string(); };
  if (role == rules::kMaster) {
    Play(businessmanMusic);
    ShowCard(s, face(3), replaying_);
    if (replaying_) return;
    StartStep(popUpEmojiMessage(s, 3), "popUpEmojiMessage");
    ShowHundred(*this, s);
  } else if (role == rules::kPolice) {
    Play(copMusic);
    ShowCard(s, face(2), replaying_);
  } else {
    ShowCard(s, faceUp || !m ? face(rules::FaceIndex(role)) : m->cardWho, replaying_);
  }
}

void TurnBasedGamePlay::ShowSuspectWindow(int p, bool, bool ownsDevice, bool thief, const std::array<int, 2>& seats) {
  findCulpritWindow->SetActive(true);
  findCulpritInstruction->SetActive(true);
  HideTurnLights();
  Play(catchTheTheifNowMusic);
  playerTurns[U(p)]->SetActive(true);
  findCulpritTitle->SetFont(myfonts[0]);
  culprit1Name->SetFont(myfonts[0]);
  culprit2Name->SetFont(myfonts[0]);
  instructionText->SetFont(Font());
  findCulpritInstruction->SetFont(Font());
  catch1Btn->SetActive(ownsDevice);
  catch2Btn->SetActive(ownsDevice);
  centerNameText->SetText("<color=orange><size=20>" + pName[U(p)] + "</size></color>");
  if (ownsDevice) {
    const std::string t = L(thief ? "ofpgftt" : "ofpgftr");
    instructionText->SetText(t);
    findCulpritInstruction->SetText(t);
    findCulpritTitle->SetText("<color=yellow><size=20>" + pName[U(p)] + "</size></color>");
  } else {
    const std::string t = L(thief ? "ofpgiitt" : "ofpgiitr");
    instructionText->SetText(t + "\n" + L("mgpleasewait"));
    findCulpritInstruction->SetText(t + ". " + L("mgpleasewait"));
    findCulpritTitle->SetText(std::string(thief ? "<color=yellow><size=20>" : "<color=yellow><size=25>") +
                              pName[U(p)] + "</size></color>");
  }
  for (Widget* w : {culprit1Indx, culprit2Indx}) {
    w->SetFont(Font());
    w->SetText(L("ofpgcatch"));
  }
  culprit1Name->SetText(pName[U(seats[0])]);
  culprit2Name->SetText(pName[U(seats[1])]);
  for (size_t b = 0; b < 2; ++b)
    if (!playerImges[U(seats[b])].empty()) findCulpritButton[b]->SetOverrideSprite(playerImges[U(seats[b])]);
  policeTimerText->SetFont(Font());
}

void TurnBasedGamePlay::ShowGuessTimer(int tick) { policeTimerText->SetText(std::to_string(tick)); }
void TurnBasedGamePlay::ShowGuessTimeUp() { policeTimerText->SetText(L("ofpgtu")); }

void TurnBasedGamePlay::TurnCardsDown() {
  if (cardModel[0]) TurnCardsTo(cardModel[0]->cardEmpty, replaying_);
}

void TurnBasedGamePlay::HideSuspectWindow() {
  findCulpritWindow->SetActive(false);
  findCulpritInstruction->SetActive(false);
}

void TurnBasedGamePlay::ShowResult(const rules::Judgement& j, int thief, int robber) {
  const bool bangla = StoredFontIndex(Store()) != 0;
  const rules::Media media = rules::MediaFor(j.outcome, bangla);
  lastOutcome_ = j.outcome;
  levelPoints_ = rules::LevelPoints(state);
  Source().Stop();
  showResultDialog->SetActive(true);
  resultText->SetSprite(media.result);
  theifShow->SetFont(myfonts[0]);
  theifShow->SetText(pName[U(thief)] + colon_ + " " + L("htpText85"));
  theifIndxShow->SetText(playerIndexes[U(thief)]);
  robberShow->SetFont(myfonts[0]);
  robberShow->SetText(pName[U(robber)] + colon_ + " " + L("htpText84"));
  robberIndxShow->SetText(playerIndexes[U(robber)]);
  Play(j.outcome == rules::Outcome::Wrong ? wrongAnsS : j.outcome == rules::Outcome::Missed ? missedChance : correctAnsS);
  resultImg->SetSprite(media.face);
  IsShowingResults = true;
}

// The master client's booking: the level's points into the players' scores, then the next
// turn order by score.
void TurnBasedGamePlay::ShowScores(const rules::RuleState&) {
  auto* net = Net();
  if (!net || !IsMaster() || replaying_) return;
  std::array<int, 4> after{};
  for (int t = 0; t < 4; ++t) {
    log::Info("Called Score field");
    const int seat = serial[U(t)];
    const std::string_view role = state.randomindexgen[U(t)];
    const int points = levelPoints_[U(t)];
    after[U(t)] = scoresheet[U(seat)];
    const bool written = points != 0 || (role == rules::kPolice && lastOutcome_ == rules::Outcome::Wrong);
    if (!written) continue;
    after[U(t)] += points;
    net::Player p = net->CurrentRoom().GetPlayer(actorOfSeat[U(seat)]);
    if (p.IsValid()) p.AddScore(points);
    playerScore[U(seat)]->SetText(playerIndexes[U(seat)] + ". " + std::to_string(after[U(t)]));
    log::Info("Adding score to {} no. s.{} score.{}", playerIndexes[U(seat)], t + 1, after[U(t)]);
  }
  const std::array<int, 4> numbers = online::NumbersByScore(after);
  for (int t = 0; t < 4; ++t) {
    net::Player p = net->CurrentRoom().GetPlayer(actorOfSeat[U(serial[U(t)])]);
    if (p.IsValid()) p.SetPlayerNumber(numbers[U(t)]);
  }
}

void TurnBasedGamePlay::ShowLevelClosed() {
  closing_ = false;
  EmptyTable();
  IsShowingResults = false;
}

void TurnBasedGamePlay::ShowLevelGoal(int level) {
  sandTimerText->SetText(L("ofpgpLvl") + colon_ + std::to_string(level));
}

void TurnBasedGamePlay::ShowTimeUp() { sandTimerText->SetText("..."); }

void TurnBasedGamePlay::MatchOver(const std::string& reason, const rules::RuleState&) {
  if (over_) return;
  over_ = true;
  ++matchEnds_;
  log::Info("From {}", ReasonCode(reason));
  if (IsMaster())
    if (auto* net = Net()) net->LoadLevel("ResultActivityOnline");
}

// ---------------------------------------------------------------------------------------------
// Toast and emoji

void TurnBasedGamePlay::ShowWarnMessage(const std::string& txt, double times) {
  if (!replaying_) toast.Show(txt, Font(), times);
}

void TurnBasedGamePlay::AssginEmo() {
  const auto set = engine().Res().SpriteSet("emoj");
  const int perRow = 6;
  for (size_t i = 0; i < set.size(); ++i) {
    Widget* w = Instantiate(*contentData, contentView);
    w->SetActive(true);
    w->name = "emoji" + std::to_string(i);
    w->rect.x = static_cast<float>((i % perRow) * 96 + 8);
    w->rect.y = static_cast<float>((i / perRow) * 96 + 8);
    w->SetSprite(set[i]);
    const int index = static_cast<int>(i);
    if (w->button) w->button->onClickCode = [this, index] { CallEmoNow(index); };
  }
}

void TurnBasedGamePlay::OpenEmoMessageBox(int seat) {
  if (viewCardSelectOption->ActiveSelf() || findCulpritWindow->ActiveSelf() || startGamePanel->ActiveSelf()) return;
  emoBox->SetActive(true);
  MsgBoxIndex = seat;
}

void TurnBasedGamePlay::CloseEmoMessageBox() { emoBox->SetActive(false); }

void TurnBasedGamePlay::CallEmoNow(int img_index) {
  if (auto* net = Net()) net->RaiseEvent(EMO_SHOW_EVENT, {MsgBoxIndex, img_index}, net::EventGroup::All, true);
  emoBox->SetActive(false);
}

void TurnBasedGamePlay::OnEvent(const net::NetEvent& e) {
  if (e.code == kBackMark && awaitingMark_ && e.sender.IsLocal()) {
    // Everything the room held when this device rejoined is queued ahead of the mark: the
    // seat is ours again from its next turn after those calls, as the others count it.
    awaitingMark_ = false;
    catchUp_ = true;
    if (localSeat_ >= 0) pending_.push_back({Pending::Kind::Returning, {}, localSeat_});
    return;
  }
  if (e.code != EMO_SHOW_EVENT) return;
  if (e.content.size() != 2 || !net::AsInt(e.content[0]) || !net::AsInt(e.content[1])) {
    log::Error("TurnBasedGamePlay: an emoji event without [seat, index]; ignored");
    return;
  }
  const int seat = *net::AsInt(e.content[0]);
  const int index = *net::AsInt(e.content[1]);
  if (seat < 0 || seat > 3 || SeatOfActor(e.sender.ActorNumber()) != seat) {
    log::Error("TurnBasedGamePlay: an emoji for seat {} from player {}, who sits elsewhere; ignored", seat,
               e.sender.ActorNumber());
    return;
  }
  StartStep(popUpEmojiMessage(seat, index), "DisableEmoPop");
}

Step TurnBasedGamePlay::popUpEmojiMessage(int pindex, int img_index) {
  Play(popMsg);
  log::Info("Lol");
  return EmojiBubble(*this, pindex, img_index);
}

// ---------------------------------------------------------------------------------------------
// Exit and departures

void TurnBasedGamePlay::ExitFromGame() {
  exitGamePanel->SetActive(true);
  for (Widget* w : {_exitTitle, _exitYes, _exitNo}) w->SetFont(Font());
  _exitTitle->SetText(L("ofpgquittitle"));
  _exitYes->SetText(L("ofpgyes"));
  _exitNo->SetText(L("ofpgno"));
}

void TurnBasedGamePlay::exitNo() { exitGamePanel->SetActive(false); }

void TurnBasedGamePlay::exitYes() {
  if (!leaving_) StartStep(DisconnectAndGoMenu(), "DisconnectAndGoMenu");
}

Step TurnBasedGamePlay::DisconnectAndGoMenu() {
  leaving_ = true;
  auto* net = Net();
  if (net) net->LeaveRoom(true);
  while (net && net->InRoom()) co_await NextFrame();
  over_ = true;
  // The scene change ends the match clock and the turn and police timers with the screen.
  LoadScene("Menu");
}

void TurnBasedGamePlay::OnPlayerLeftRoom(const net::Player& p) {
  log::Info("Other player disconnected! isInactive: {}", p.IsInactive());
  ShowWarnMessage(p.NickName() + " " + L("mghlr"), 3);
  if (p.ActorNumber() == masterActor_) {
    if (!leaving_) StartStep(DisconnectAndGoMenu(), "DisconnectAndGoMenu");
    return;
  }
  const int seat = SeatOfActor(p.ActorNumber());
  if (seat >= 0) pending_.push_back({Pending::Kind::Departed, {}, seat});
}

void TurnBasedGamePlay::OnPlayerEnteredRoom(const net::Player& p) {
  const int seat = SeatOfActor(p.ActorNumber());
  if (seat >= 0) pending_.push_back({Pending::Kind::Returning, {}, seat});
}

void TurnBasedGamePlay::OnJoinedRoom() {
  // Back after a lost connection: the calls that follow are the room's buffer again.
  if (!rejoinPending_) return;
  rejoinPending_ = false;
  callsSeen_ = 0;
  // The room sends its held calls in order right after the join, however they are split
  // over frames; an event of our own raised now comes back behind them.
  awaitingMark_ = true;
  if (auto* net = Net()) net->RaiseEvent(kBackMark, {}, net::EventGroup::All, true);
}

void TurnBasedGamePlay::OnLeftRoom() {
  if (leaving_ || over_) return;
  LoadScene("GameLobby");
}

void TurnBasedGamePlay::OnDisconnected(net::DisconnectCause cause) {
  log::Info("Disconnected: {}", net::CauseName(cause));
  if (leaving_ || over_) return;
  // Meanwhile the master client plays this seat; it is taken back on rejoining.
  // Cut off again while still going through the room's calls: keep the furthest point.
  seenBeforeDrop_ = std::max(seenBeforeDrop_, callsSeen_);
  rejoinPending_ = true;
  if (localSeat_ >= 0) pending_.push_back({Pending::Kind::Departed, {}, localSeat_});
  if (auto* net = Net()) net->ReconnectAndRejoin();
}

// ---------------------------------------------------------------------------------------------
// The turn manager: attached and heard, never driven by the match

void TurnBasedGamePlay::StartTurn() {
  if (IsMaster() && turns_) turns_->BeginTurn();
}

void TurnBasedGamePlay::MakeTurn(int dummy_index) {
  if (turns_) turns_->SendMove(net::Value{dummy_index}, true);
}

void TurnBasedGamePlay::OnTurnBegins(int turn) {
  log::Info("OnTurnBegins() turn: {}", turn);
  IsShowingResults = false;
}

void TurnBasedGamePlay::OnTurnCompleted(int turn) { log::Info("OnTurnCompleted: {}", turn); }

void TurnBasedGamePlay::OnPlayerFinished(const net::Player& player, int turn, const net::Value& move) {
  log::Info("OnTurnFinished: {} turn: {} action: {}", player.ActorNumber(), turn, net::ToText(move));
}

void TurnBasedGamePlay::OnPlayerMove(const net::Player& player, int turn, const net::Value& move) {
  log::Info("OnPlayerMove: {} turn: {} action: {}", player.ActorNumber(), turn, net::ToText(move));
  log::Error("TurnBasedGamePlay: moves that do not finish a turn are not supported; rejected");
}

void TurnBasedGamePlay::OnTurnTimeEnds(int) {
  if (IsShowingResults) return;
  log::Info("OnTurnTimeEnds: Calling OnTurnCompleted");
  OnTurnCompleted(-1);
}

QV_REGISTER_CONTROLLER(TurnBasedGamePlay);

}  // namespace qv
