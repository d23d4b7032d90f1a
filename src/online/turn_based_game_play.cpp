/*
 * Runs the online match table between the room and the match flow. A choice made here leaves
 * through Send as a call to all, comes back through OnCall in the room's order and only then goes
 * to flow.Apply, so each device plays the same sequence; the flow answers through the Show
 * methods, which draw it. Update adds the master's room writes, the shared clock and the seat
 * badges. Awake must read goal and roster before it configures the flow. The flags started_,
 * over_, lost_ and leaving_ keep late calls and connection events from acting twice.
 */
#include "online/turn_based_game_play.h"

#include <algorithm>
#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/match_calls.h"
#include "online/online_seats.h"
#include "services/handoff/match_handoff.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {

using ui::L;

// Who plays a seat online: the person on this device for its own seat, another device for
// the others; when a seat's time runs out its own device or the master decides for it.
class OnlineSeat : public match::SeatDriver {
 public:
  // Keeps a reference to the game and asks it afresh on each query, so a change of master or a
  // departure counts at once. The seat must not outlive the game.
  OnlineSeat(const TurnBasedGamePlay& game, int seat) : game_(game), seat_(seat) {}
  // The random source is ignored here and in GuessSeconds, so all devices count the same 20
  // seconds.
  int TurnSeconds(Random&) const override { return 20; }
  int GuessSeconds(Random&) const override { return 20; }
  bool TakesTaps() const override { return Here(); }
  bool DecidesOnTimeout() const override { return game_.DecidesFor(seat_); }
  // Nobody named in time: the guess is missed.
  match::Guess GuessOnTimeout(int&) const override { return {}; }
  bool SeesOwnCulprit() const override { return Here(); }
  bool OwnsDevice() const override { return Here(); }
  bool Departed() const override { return game_.Away(seat_); }

 private:
  bool Here() const { return game_.LocalSeat() == seat_; }
  const TurnBasedGamePlay& game_;
  int seat_;
};

// Serves the log line in MatchOver; any reason other than time or score, the level goal included,
// gives 3.
std::string ReasonCode(const std::string& reason) {
  if (reason == "time") return "1";
  if (reason == "score") return "2";
  return "3";
}

// Gives nothing for a key that is missing, not a string, empty or not a number. Empty has to count
// as unset, because MasterJobs clears the match clock by writing an empty string.
std::optional<std::int64_t> Int64Property(const net::PropertyTable& t, const char* key) {
  auto it = t.find(key);
  if (it == t.end() || !net::AsString(it->second) || net::AsString(it->second)->empty()) return std::nullopt;
  try {
    return std::stoll(*net::AsString(it->second));
  } catch (...) {
    return std::nullopt;
  }
}

// A missing value, or one of another type, reads as 0, which for the scored level means that no
// level has been written yet.
int IntProperty(const net::PropertyTable& t, const char* key) {
  auto it = t.find(key);
  return it != t.end() && net::AsInt(it->second) ? *net::AsInt(it->second) : 0;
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
  b.Bind("youMark", youMark);
  b.Bind("youText", youText, Need::Text);
  b.Bind("centerNameText", centerNameText, Need::Text);
  b.Bind("instructionText", instructionText, Need::Text);
  b.Bind("_uInfo", _uInfo, Need::Text);
  b.Bind("_playerCount", _playerCount, Need::Text);
  b.Bind("ownLabel", ownLabel, Need::Text);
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
  // The operations are numbered from 1, cards and seats from 0. The number is captured by value,
  // since the loop variable is gone when the button is pressed.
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
  // These texts show players' names or ids and are left out of the language font; the name labels
  // among them get myfonts[0] where they are filled.
  std::initializer_list<const Widget*> keep = {playerName[0], playerName[1], playerName[2], playerName[3],
                                               centerNameText, culprit1Name, culprit2Name, _uInfo};
  ui::ApplyFont(scene().Root(), Font(), keep);
}

void TurnBasedGamePlay::Play(const AudioClip& clip) {
  // Silent during a replay, where many past moves run through at once and their sounds would pile
  // up.
  if (clip.Valid() && !replaying_) ui::PlayOnce(*this, clip);
}

// Requires being in the room as well, so a device that was cut off does not go on acting as
// master.
bool TurnBasedGamePlay::IsMaster() const {
  auto* net = Net();
  return net && net->InRoom() && net->IsMasterClient();
}

// Answers false when there is no client, the seat is out of range or the roster is not full.
bool TurnBasedGamePlay::Away(int seat) const {
  auto* net = Net();
  return net && seat >= 0 && seat < 4 && roster_.Full() && roster_.Away(*net, seat);
}

// Can be true on two devices at once, the seat's own and the master's, so both may send a decision
// for the same timeout. Once the seat's player is away, the master alone decides.
bool TurnBasedGamePlay::DecidesFor(int seat) const {
  if (seat < 0 || seat > 3) return false;
  return (seat == LocalSeat() && !Away(seat)) || IsMaster();
}

void TurnBasedGamePlay::Awake() {
  ApplyStoredLanguage(Store());
  // This overlap rule belongs to the match table; the calls below share the one panel and text
  // between game messages and connection messages.
  toast.Attach(*this, MessagePanel, warnMessage, ui::Toast::Overlap::FirstEnds);
  AssginEmo();
  TakeCardComponents(kView);
  // Set before the flow is configured, because the clock and goal texts are put together with it.
  colon_ = L("ofpgcolon");
  for (Widget* badge : leftBadge)
    if (Widget* label = badge->Child("label")) label->SetText(L("mgLeftSeat"));
  _exit->SetFont(Font());
  _exit->SetText(L("ofpgExit"));
  logText->SetActive(false);

  online::StartTable start;
  auto* net = Net();
  if (net) {
    auto room = net->CurrentRoom();
    // A property that is missing or not an integer leaves the member's default in place.
    if (auto v = room.Property("GameMode"); v && net::AsInt(*v)) mode2 = *net::AsInt(*v);
    if (auto v = room.Property("GameValue"); v && net::AsInt(*v)) finalValue = *net::AsInt(*v);
    // The roster comes before anything that asks about seats: the start table, LocalSeat, Away and
    // the player texts.
    roster_.Read(*net, engine().Res().SpriteSet("avatar"));
    start = roster_.Start(*net);
    rpc_ = net->RegisterReceiver("MultiplayerGamePlay", kView, [this](const net::RemoteCall& c) { OnCall(c); });
    // The room may hold calls already (this screen came late, or back through the lobby).
    held_.Behind();
    // The event travels behind the calls the room already holds. When OnEvent sees it come back
    // from this same device, the backlog has been delivered.
    net->RaiseEvent(kCaughtUp, {}, net::EventGroup::All, true);
  }
  // Reported only; the match still runs with these values.
  if (!rules::GoalInBounds(mode2, finalValue))
    log::Error("TurnBasedGamePlay: the room's goal {} {} is not one the goal screen accepts", mode2, finalValue);
  startTable_ = start;

  match::MatchFlow::Setup setup;
  setup.goal = {mode2, finalValue};
  setup.serial = start.serial;
  setup.scoresheet = start.scores;
  setup.dealHere = false;
  // Passed as a function and not as a value, since the master can change in the middle of a match.
  setup.master = [this] { return IsMaster(); };
  setup.bookingDelay = 0.5;
  setup.clockAfterShuffle = true;
  // The flow is not to end the match by its own countdown; FollowRoomClock calls EndByClock on the
  // master instead.
  setup.clockEndsHere = false;
  for (int s = 0; s < 4; ++s) setup.seats[U(s)] = std::make_shared<OnlineSeat>(*this, s);
  flow.OnDecision([this](const match::Decision& d) { Send(d); });
  flow.Configure(std::move(setup), flowSteps, this, Rand());
  // The start table is ordered by turn, while the scoresheet here is ordered by seat, and serial
  // translates between them. Serials 2, 0, 3, 1 with scores 1, 2, 3, 4 give seats 0 to 3 the
  // scores 2, 4, 1, 3.
  for (int t = 0; t < 4; ++t) scoresheet[U(start.serial[U(t)])] = start.scores[U(t)];
  UpdatePlayerTexts();
  ApplyLanguage();
  MasterJobs();
}

void TurnBasedGamePlay::Start() {
  _starGameText->SetFont(Font());
  _starGameText->SetText(L("mgpsgt") + "\n<b><color=orange><size=35>" + L("smsTitle1") + "...</size></color></b>");
  StartStep(StarPlaying(), "StarPlaying");
  // Stays as it is for a goal by time, whose text on the timer label is written by ShowClock.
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
  // The flag keeps the listener from being added twice when the screen is enabled again, which
  // would deliver each event twice.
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

// OnDisable may have run already; its flag makes this second call do nothing.
void TurnBasedGamePlay::OnDestroy() { OnDisable(); }

void TurnBasedGamePlay::Update() {
  MasterJobs();
  FollowRoomClock();
  held_.Frame(flow, flowNow, flowSteps, DeltaTime(), replaying_);
  CheckRoomScores();
  // Cut off, this device cannot see who is at the table: the badges keep what it last saw.
  auto* net = Net();
  for (int s = 0; s < 4 && net && net->InRoom(); ++s) {
    const bool away = Away(s);
    // The last state shown is kept, so a badge is switched only when it changes and not in each
    // frame.
    if (away != departed[U(s)]) {
      departed[U(s)] = away;
      leftBadge[U(s)]->SetActive(away);
    }
  }
}

// The player at seat 0 starts the match; the master starts it when that player is away.
Step TurnBasedGamePlay::StarPlaying() {
  co_await Wait(3.5);
  // The start counts only when the call has come back and StartMatch has set started_. Until then
  // it is sent again after each resend interval, in case it was lost.
  while (!started_ && !over_) {
    // Both halves are checked again on each pass, so the master takes over if the player at seat 0
    // leaves during the wait, and a new master does the same.
    if ((LocalSeat() == 0 && !Away(0)) || (IsMaster() && Away(0))) {
      const online::WireCall c = online::EncodeStart();
      if (auto* net = Net()) net->Rpc(kView, c.method, net::RpcTarget::All, c.args);
      co_await Wait(match::kResendSeconds);
    } else {
      co_await NextFrame();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Seats and scores

void TurnBasedGamePlay::UpdatePlayerTexts() {
  centerNameText->SetFont(myfonts[0]);
  sandTimerText->SetFont(Font());
  instructionText->SetFont(Font());
  auto* net = Net();
  if (!net) return;
  const net::Player local = net->LocalPlayer();
  ownLabel->SetFont(Font());
  ownLabel->SetText(L("raYou"));
  _uInfo->SetText("<color=yellow>" + local.NickName() + "</color>");
  // Filled before the loop, because ShowSeatScore puts the id in front of the score.
  playerIndexes = roster_.IdTexts();
  for (int i = 0; i < 4; ++i) {
    actorOfSeat[U(i)] = roster_.ActorAt(i);
    pName[U(i)] = roster_.Name(i);
    playerImges[U(i)] = roster_.Avatar(i);
    const bool mine = i == LocalSeat();
    // The player number stays quiet in every seat; name and score carry the yellow.
    for (Widget* w : {playerName[U(i)], playerScore[U(i)]})
      if (w->text) {
        w->text->color = mine ? Color{255, 224, 102, 255} : Color{255, 255, 255, 255};
        w->Touch();
      }
    MessageButton[U(i)]->SetActive(mine);
    youMark[U(i)]->SetActive(mine);
    youText[U(i)]->SetText(L("raYou"));
    playerNo[U(i)]->SetText(playerIndexes[U(i)] + " .");
    playerName[U(i)]->SetFont(myfonts[0]);
    playerName[U(i)]->SetText(pName[U(i)]);
    ShowSeatScore(i);
    playerActorNumber[U(i)]->SetText(playerIndexes[U(i)]);
    // A seat without a picture keeps the one it has.
    if (!playerImges[U(i)].empty()) playerImg[U(i)]->SetSprite(playerImges[U(i)]);
  }
  _playerCount->SetText(std::to_string(local.ActorNumber()));
}

void TurnBasedGamePlay::ShowSeatScore(int seat) {
  // The id leads the text but must not read as part of the score: small and quiet, the
  // score large.
  playerScore[U(seat)]->SetText("<size=16><color=#CFC6B8>" + playerIndexes[U(seat)] + ". </color></size><size=30>" +
                                std::to_string(scoresheet[U(seat)]) + "</size>");
}

// One bit for each seat: seats 1 and 3 gone give 2 + 8 = 10. Outside the room the answer is 0, as
// nothing can be said about the others then.
int TurnBasedGamePlay::GoneSeats() const {
  auto* net = Net();
  int mask = 0;
  if (net && net->InRoom())
    for (int s = 0; s < 4; ++s)
      if (roster_.Gone(*net, s)) mask |= 1 << s;
  return mask;
}

// Runs in each frame, and once more from Awake and MatchOver, so each job has to notice when it is
// already done. A device that becomes master picks up whatever the last one left undone, reading
// it from the room's properties and its own flow.
void TurnBasedGamePlay::MasterJobs() {
  auto* net = Net();
  if (!net || !IsMaster() || lost_ || leaving_) return;
  auto room = net->CurrentRoom();
  const net::PropertyTable& props = room.CustomProperties();
  if (over_) {
    // The flag belongs to this device: it stops a second load in the next frame, while a new
    // master still has it unset and loads the result screen itself.
    if (!resultLoaded_) {
      resultLoaded_ = true;
      // What only this match needs goes with it, or a replay in this room would read it.
      room.SetCustomProperties({{online::kMatchStartKey, std::string()},
                                {online::kMatchClockKey, std::string()},
                                {online::kScoredLevelKey, 0}});
      net->LoadLevel("ResultActivityOnline");
    }
    return;
  }
  // Missing, of the wrong type and empty all count as not written. Each device keeps its
  // startTable_ from Awake, so whoever is master can supply it.
  if ((!props.contains(online::kMatchStartKey) || !net::AsString(props.at(online::kMatchStartKey)) ||
       net::AsString(props.at(online::kMatchStartKey))->empty()) &&
      WriteDue(startWrittenAt_))
    room.SetCustomProperties({{online::kMatchStartKey, roster_.EncodeStart(startTable_)}});
  // The clock's start, once, from this device's own clock when nobody wrote it before.
  if (mode2 == keys::goalTime && flow.TOTAL_SECONDS() > 0 && !Int64Property(props, online::kMatchClockKey) &&
      WriteDue(clockWrittenAt_)) {
    // The server time now minus the seconds already played. With 600 seconds in total and 540
    // left, the start lies 60 seconds, or 60000 ms, back. The cast comes before the multiplication
    // so that it is done in 64 bits.
    const std::int64_t started =
        net->ServerTimeMs() - static_cast<std::int64_t>(flow.TOTAL_SECONDS() - flow.totalSeconds()) * 1000;
    room.SetCustomProperties({{online::kMatchClockKey, std::to_string(started)}});
  }
  // The scores of a booked level, absolute, once.
  const int booked = flow.bookedLevel();
  // Two guards: scoresWritten_ covers the time until this device's own write shows in the room,
  // the property covers levels that an earlier master has written.
  if (booked > scoresWritten_ && booked > IntProperty(props, online::kScoredLevelKey)) {
    scoresWritten_ = booked;
    // A copy, so that sorting for the room leaves the order of the running match alone.
    rules::RuleState next = state;
    // Before the close the next turn order is still to be sorted; after it, it is.
    if (flow.phase() == match::MatchFlow::Phase::Judged) rules::sortSerialByScore(next);
    for (int t = 0; t < 4; ++t) {
      // Serial and scoresheet share the turn index here, so the score at turn t belongs to the
      // seat in serial[t], and the player number is the turn counted from 1.
      const net::Player p = roster_.PlayerAt(*net, next.serial[U(t)]);
      if (!p.IsValid()) continue;
      p.SetScore(next.scoresheet[U(t)]);
      p.SetPlayerNumber(t + 1);
    }
    // Written after the scores, since CheckRoomScores takes the new level as the sign that the
    // scores can be compared.
    room.SetCustomProperties({{online::kScoredLevelKey, booked}});
    log::Info("TurnBasedGamePlay: the scores of level {} written to the room", booked);
  }
}

// A room write shows in this device's copy only a round trip later. Asked every frame, the
// master would send it again each frame until then, and on a slow link the server cuts it off
// for flooding. So once, and again only when it has still not shown after the resend time (it
// went with a lost connection, or the server refused it).
bool TurnBasedGamePlay::WriteDue(double& writtenAt) {
  // Unscaled, so the resend interval does not depend on the game's time scale. A negative
  // writtenAt means that nothing has been sent, and the write is due at once.
  const double now = engine().UnscaledTime();
  if (writtenAt >= 0 && now - writtenAt < match::kResendSeconds) return false;
  writtenAt = now;
  return true;
}

void TurnBasedGamePlay::CheckRoomScores() {
  auto* net = Net();
  if (!net || !net->InRoom()) return;
  const int written = IntProperty(net->CurrentRoom().CustomProperties(), online::kScoredLevelKey);
  // Compares once per level, and only while this device has booked the same level as the room. A
  // device that is still behind returns here and tries again in a later frame.
  if (written <= scoresChecked_ || written != flow.bookedLevel()) return;
  scoresChecked_ = written;
  for (int s = 0; s < 4; ++s) {
    const net::Player p = roster_.PlayerAt(*net, s);
    if (!p.IsValid()) continue;
    // A mismatch is logged and nothing is corrected on either side.
    if (p.GetScore() != scoresheet[U(s)])
      log::Error("TurnBasedGamePlay: SCORE MISMATCH after level {}: the room holds {} for player {}, this device "
                 "booked {}",
                 written, p.GetScore(), roster_.ActorAt(s), scoresheet[U(s)]);
  }
}

void TurnBasedGamePlay::FollowRoomClock() {
  auto* net = Net();
  if (!net || !net->InRoom() || mode2 != keys::goalTime || flow.Over()) return;
  const auto started = Int64Property(net->CurrentRoom().CustomProperties(), online::kMatchClockKey);
  if (!started) {
    // Nobody has written the start yet: the master's own clock ends the match.
    if (IsMaster() && flow.TOTAL_SECONDS() > 0 && flow.min() == 0 && flow.secs() == 0) flow.EndByClock();
    return;
  }
  // The goal is in minutes. A goal of 10 ends the match 600000 ms after the start, in server time,
  // so each device works towards the same moment whatever its own clock says.
  const std::int64_t ends = *started + static_cast<std::int64_t>(finalValue) * 60000;
  const std::int64_t now = net->ServerTimeMs();
  // The clock shows whole seconds left, rounded up, as a clock counting down does.
  flow.SyncClock(static_cast<int>((std::max<std::int64_t>(0, ends - now) + 999) / 1000));
  // Other devices hold their clock at 0 and leave the ending to the master.
  if (now >= ends && IsMaster()) flow.EndByClock();
}

// ---------------------------------------------------------------------------------------------
// Calls: what the room delivers goes to the flow, in the room's order

void TurnBasedGamePlay::OnCall(const net::RemoteCall& c) {
  // Comes before decoding, so a call that is not fresh neither reaches the flow nor logs an error.
  if (!held_.Fresh(c)) return;
  const int actor = c.sender.ActorNumber();
  std::string why;
  auto call = online::Decode(c, why);
  if (!call) {
    log::Error("TurnBasedGamePlay: {}{} from player {} refused: {}", c.method, net::ToText(c.args), actor, why);
    return;
  }
  const int seat = roster_.SeatOfActor(actor);
  // Who was master when the room took the call, not now: a replayed call keeps its stamp.
  const bool byMaster = c.SentByMaster();
  // The start is no decision of the flow, so it is handled apart and ends here.
  if (call->start) {
    if (seat != 0 && !byMaster) {
      log::Error("TurnBasedGamePlay: {} from player {} refused: only the player at seat 0 starts", c.method, actor);
      return;
    }
    StartMatch(call->doNow);
    return;
  }
  match::Decision d = call->decision;
  // Seat and master mark are taken from the room's record of the sender, not from the call's
  // arguments, so a player cannot act for another seat by writing its number into the call.
  d.by = seat;
  d.byMaster = byMaster;
  flow.Apply(d);
}

void TurnBasedGamePlay::Send(const match::Decision& d) {
  // While it replays the room's calls this device is behind: what it would decide now is
  // decided already; the flow asks again once it has caught up.
  if (replaying_ || lost_) return;
  // Sent to all, this device included: the decision is not applied here but when OnCall receives
  // it, in the same place in the order as everywhere else.
  const online::WireCall c = online::Encode(d);
  if (auto* net = Net()) net->Rpc(kView, c.method, net::RpcTarget::All, c.args);
}

void TurnBasedGamePlay::StartMatch(bool doNow) {
  // StarPlaying may have sent the start several times before the first one came back, so repeats
  // are dropped.
  if (started_) return;
  started_ = true;
  startGamePanel->SetActive(doNow);
  MessagePanel->SetActive(doNow);
  flow.Start();
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TurnBasedGamePlay::ClickHereCondition() {
  // The hint is for a tap that the flow did not take while the match is still running.
  if (flow.DeckTapped() || flow.Over()) return;
  // A tap out of turn: say whose turn it is, as the offline table does.
  const int seat = flow.CurrentSeat();
  // A negative seat means that nobody is on turn, and the player's own turn needs no hint.
  if (seat >= 0 && seat != LocalSeat()) ShowWarnMessage(ui::Fill(L("ofpgnyt"), "{name}", pName[U(seat)]), 2);
}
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
  const bool mine = seat == LocalSeat();
  if (!police)
    instructionText->SetText(mine ? L("ofpgpch") : L("mgipac") + "\n" + L("mgpleasewait"));
  else if (mine)
    instructionText->SetText(L(state.detect_culprit ? "ofpgpchtftt" : "ofpgpchtftr"));
  else
    instructionText->SetText(L(state.detect_culprit ? "ofpgiitt" : "ofpgiitr") + "\n" + L("mgpleasewait"));
  Play(playerTurn);
}

void TurnBasedGamePlay::ShowTurn(int seat, bool police, bool) { Announce(seat, police); }

void TurnBasedGamePlay::HideTurnLights() { TurnLightsOff(); }

void TurnBasedGamePlay::ShowTurnLight(int seat, bool on) { playerTurns[U(seat)]->SetActive(on); }

void TurnBasedGamePlay::ShowTurnTimer(int seat, int tick, float fill) {
  TurnTimer(seat, tick, fill);
  // The font is set once, at tick 1, and not with each count.
  if (tick == 1) TimerCount(seat)->SetFont(Font());
}

void TurnBasedGamePlay::ShowTurnTimeWarning(int seat, bool) {
  // The warning is for the player whose card will be picked: the one holding this device.
  if (seat != LocalSeat() || Away(seat)) return;
  ShowWarnMessage(L("ofpgama"), 2.5);
  // The deck and the card panel go away, so the player cannot pick any more once the warning has
  // come.
  centerClickButton->SetActive(false);
  viewCardSelectOption->SetActive(false);
}

void TurnBasedGamePlay::ShowTurnTimeUp(int seat, bool, bool) {
  TimerCount(seat)->SetText(L("ofpgtu"));
  playerTurns[U(seat)]->SetActive(false);
}

// The qualified name calls the shared table's method; without it this method would call itself
// without end.
void TurnBasedGamePlay::HideTurnTimer(int seat) { Table::HideTurnTimer(seat); }

void TurnBasedGamePlay::OpenCardPanel(bool) {
  viewCardSelectOption->SetActive(true);
  pickaCard->SetFont(Font());
  pickaCard->SetText(L("ofpgpict"));
}

void TurnBasedGamePlay::CloseCardPanel() { viewCardSelectOption->SetActive(false); }
void TurnBasedGamePlay::HideDeck() { centerClickButton->SetActive(false); }
void TurnBasedGamePlay::ShowDeck() { centerClickButton->SetActive(true); }

void TurnBasedGamePlay::TakeCard(int card) {
  // Puts the enlarged card back to normal size before the shared table takes it off the middle.
  ClearPending();
  Table::TakeCard(card);
}
void TurnBasedGamePlay::ShowTravel(int seat, bool on) { Travel(seat, on); }

void TurnBasedGamePlay::RevealCard(int s, std::string_view role, bool faceUp) {
  const CardModel* m = cardModel[U(s)];
  // A seat without a card model gives an empty face name instead of reading through a null
  // pointer.
  auto face = [&](int i) { return m ? m->Face(i) : std::string(); };
  // The cards of these first two roles are shown open to everybody. Any other role gets its face
  // only when faceUp is set, and otherwise the covered picture cardWho.
  if (role == rules::kMaster) {
    Play(businessmanMusic);
    ShowCard(s, face(3), replaying_);
    // A replay shows the card but leaves out the emoji and the hundred, which belong to the moment
    // itself.
    if (replaying_) return;
    StartStep(popUpEmojiMessage(s, 3), "popUpEmojiMessage");
    ShowHundred(*this, s);
  } else if (role == rules::kPolice) {
    Play(copMusic);
    ShowCard(s, face(2), replaying_);
  } else {
    // A null model is tested before cardWho is read, and then falls to the empty face.
    ShowCard(s, faceUp || !m ? face(rules::FaceIndex(role)) : m->cardWho, replaying_);
  }
}

void TurnBasedGamePlay::ShowSuspectWindow(int p, bool, bool ownsDevice, bool thief, const std::array<int, 2>& seats) {
  findCulpritWindow->SetActive(true);
  findCulpritInstruction->SetActive(true);
  // All lights go out first, so that the guesser's light, switched on below, is the only one left
  // burning.
  HideTurnLights();
  Play(catchTheTheifNowMusic);
  playerTurns[U(p)]->SetActive(true);
  findCulpritTitle->SetFont(myfonts[0]);
  culprit1Name->SetFont(myfonts[0]);
  culprit2Name->SetFont(myfonts[0]);
  instructionText->SetFont(Font());
  findCulpritInstruction->SetFont(Font());
  // Every device shows the window, but the catch buttons appear only on the one that belongs to
  // the guesser.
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
  // The model at seat 0 supplies the empty picture for the whole table; without it the cards stay
  // as they are.
  if (cardModel[0]) TurnCardsTo(cardModel[0]->cardEmpty, replaying_);
}

void TurnBasedGamePlay::HideSuspectWindow() {
  // The lit suspect gets its own colour back before the window closes, so the next level opens it
  // unlit.
  ClearPending();
  findCulpritWindow->SetActive(false);
  findCulpritInstruction->SetActive(false);
}

void TurnBasedGamePlay::ShowResult(const rules::Judgement& j, int thief, int robber) {
  const bool bangla = StoredFontIndex(Store()) != 0;
  const rules::Media media = rules::MediaFor(j.outcome, bangla);
  // Cuts off what is still playing before the sound of the judgement starts.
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
}

// Shown only: every device books the level itself.
void TurnBasedGamePlay::ShowScores(const rules::RuleState& st) {
  for (int t = 0; t < 4; ++t) {
    // The rule state is ordered by turn, the seats on screen are not, so each score goes through
    // serial to its seat.
    const int seat = st.serial[U(t)];
    scoresheet[U(seat)] = st.scoresheet[U(t)];
    ShowSeatScore(seat);
  }
}

void TurnBasedGamePlay::ShowLevelClosed() {
  EmptyTable();
  showResultDialog->SetActive(false);
}

void TurnBasedGamePlay::ShowLevelGoal(int level) {
  sandTimerText->SetText(L("ofpgpLvl") + colon_ + std::to_string(level));
}

void TurnBasedGamePlay::ShowTimeUp() { sandTimerText->SetText("..."); }

void TurnBasedGamePlay::MatchOver(const std::string& reason, const rules::RuleState& st) {
  // The first ending counts; a later one with another reason changes neither the result nor the
  // count.
  if (over_) return;
  // Must be set before MasterJobs runs at the end, as that is what sends it to the result screen.
  // It also keeps OnLeftRoom from loading the lobby.
  over_ = true;
  ++matchEnds_;
  log::Info("From {}", ReasonCode(reason));
  // The result screen shows a seat whose player is gone from its own record of the match.
  OnlineResult result;
  auto* net = Net();
  for (int t = 0; t < 4; ++t) {
    const int seat = st.serial[U(t)];
    // Results are filed by seat, while the rule state lists the scores by turn.
    OnlineSeatResult& r = result.seats[U(seat)];
    r.actor = roster_.ActorAt(seat);
    r.nick = roster_.Name(seat);
    r.avatar = roster_.AvatarIndex(seat);
    r.score = st.scoresheet[U(t)];
    // Not at the table when the match ends: gone, or still away on its kept place.
    r.left = Away(seat) && !(net && seat == LocalSeat());
  }
  // Handed over before MasterJobs, which may load the result screen that needs it.
  HandoffOf(engine()).lastOnline = result;
  // The master (whoever it is now, or becomes) takes the room to the result screen.
  MasterJobs();
}

// Until the room brings the tap back the chosen card stands out on the table, and the chosen
// suspect is lit.
void TurnBasedGamePlay::ShowPendingPick(int card) {
  if (card < 0 || card > 3) return;
  // Remembered so that ClearPending can find the card again; -1 means that none is waiting.
  pendingCard_ = card;
  viewCardSelectOption->SetActive(false);
  Widget* w = centerCards[U(card)];
  w->scaleX = w->scaleY = 1.15f;
  w->Touch();
}

void TurnBasedGamePlay::ShowPendingBox(int box) {
  if (box != 1 && box != 2) return;
  Widget* w = findCulpritButton[U(box - 1)];
  // A second highlight would store the lit colour as the original one, and ClearPending could then
  // not restore the button.
  if (!w->image || pendingBox_ >= 0) return;
  pendingBox_ = box;
  boxColour_ = w->image->color;
  w->image->color = Color{255, 213, 74, 255};
  w->Touch();
}

void TurnBasedGamePlay::ClearPending() {
  // Card and box are cleared independently, and with nothing pending this does nothing, so
  // TakeCard and HideSuspectWindow can call it whether or not this device made the pick.
  if (pendingCard_ >= 0) {
    Widget* w = centerCards[U(pendingCard_)];
    w->scaleX = w->scaleY = 1.0f;
    w->Touch();
    pendingCard_ = -1;
  }
  if (pendingBox_ >= 0) {
    Widget* w = findCulpritButton[U(pendingBox_ - 1)];
    w->image->color = boxColour_;
    w->Touch();
    pendingBox_ = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Toast and emoji

void TurnBasedGamePlay::ShowWarnMessage(const std::string& txt, double times) {
  // Quiet during a replay, like the sounds. Messages about the connection go to the toast directly
  // and appear even then.
  if (!replaying_) toast.Show(txt, Font(), times);
}

void TurnBasedGamePlay::AssginEmo() {
  const auto set = engine().Res().SpriteSet("emoj");
  const int perRow = 6;
  for (size_t i = 0; i < set.size(); ++i) {
    Widget* w = Instantiate(*contentData, contentView);
    w->SetActive(true);
    w->name = "emoji" + std::to_string(i);
    // A grid of six columns with 96 units from one cell to the next and a margin of 8. Emoji 8
    // lands in column 2 of row 1, at x 200 and y 104.
    w->rect.x = static_cast<float>((i % perRow) * 96 + 8);
    w->rect.y = static_cast<float>((i / perRow) * 96 + 8);
    w->SetSprite(set[i]);
    // Captured by value, so that each button keeps its own number after the loop has moved on.
    const int index = static_cast<int>(i);
    if (w->button) w->button->onClickCode = [this, index] { CallEmoNow(index); };
  }
}

void TurnBasedGamePlay::OpenEmoMessageBox(int seat) {
  // The box does not open over the card panel, the suspect window or the start panel.
  if (viewCardSelectOption->ActiveSelf() || findCulpritWindow->ActiveSelf() || startGamePanel->ActiveSelf()) return;
  emoBox->SetActive(true);
  // Kept until an emoji is chosen, when CallEmoNow sends it as the seat.
  MsgBoxIndex = seat;
}

void TurnBasedGamePlay::CloseEmoMessageBox() { emoBox->SetActive(false); }

void TurnBasedGamePlay::CallEmoNow(int img_index) {
  // No bubble is drawn here: the event goes to all, this device included, and OnEvent shows it.
  if (auto* net = Net()) net->RaiseEvent(EMO_SHOW_EVENT, {MsgBoxIndex, img_index}, net::EventGroup::All, true);
  emoBox->SetActive(false);
}

void TurnBasedGamePlay::OnEvent(const net::NetEvent& e) {
  if (e.code == kCaughtUp) {
    // Each device sends such a mark; another player's says nothing about how far this device's own
    // backlog has come.
    if (e.sender.IsLocal()) held_.MarkBack();
    return;
  }
  if (e.code == kMasterQuits) {
    // The master quit through its exit dialog: the match ends for everybody.
    if (e.sender.IsMasterClient() && !e.sender.IsLocal() && !leaving_) {
      ShowWarnMessage(e.sender.NickName() + " " + L("mghlr"), 3);
      StartStep(DisconnectAndGoMenu(), "DisconnectAndGoMenu");
    }
    return;
  }
  if (e.code != EMO_SHOW_EVENT) return;
  // The content must be exactly two integers, seat and picture, before either is read.
  if (e.content.size() != 2 || !net::AsInt(e.content[0]) || !net::AsInt(e.content[1])) {
    log::Error("TurnBasedGamePlay: an emoji event without [seat, index]; ignored");
    return;
  }
  const int seat = *net::AsInt(e.content[0]);
  const int index = *net::AsInt(e.content[1]);
  // The seat in the event must be the sender's own, so nobody can show a bubble in another
  // player's name.
  if (seat < 0 || seat > 3 || SeatOfActor(e.sender.ActorNumber()) != seat) {
    log::Error("TurnBasedGamePlay: an emoji for seat {} from player {}, who sits elsewhere; ignored", seat,
               e.sender.ActorNumber());
    return;
  }
  StartStep(popUpEmojiMessage(seat, index), "DisableEmoPop");
}

// An ordinary function that returns the bubble's step, not a coroutine itself, so the sound starts
// with the call and not when the step first runs.
Step TurnBasedGamePlay::popUpEmojiMessage(int pindex, int img_index) {
  Play(popMsg);
  log::Info("Lol");
  return EmojiBubble(*this, pindex, img_index);
}

// ---------------------------------------------------------------------------------------------
// Exit, departures and the connection

void TurnBasedGamePlay::ExitFromGame() {
  exitGamePanel->SetActive(true);
  for (Widget* w : {_exitTitle, _exitYes, _exitNo}) w->SetFont(Font());
  _exitTitle->SetText(L("ofpgquittitle"));
  _exitYes->SetText(L("ofpgyes"));
  _exitNo->SetText(L("ofpgno"));
}

void TurnBasedGamePlay::exitNo() { exitGamePanel->SetActive(false); }

void TurnBasedGamePlay::exitYes() {
  // A second press while leaving would send the event and start the exit again.
  if (leaving_) return;
  // The event has to go out before the master leaves the room. It goes to the others only, as this
  // device starts its own exit right below.
  if (IsMaster())
    if (auto* net = Net()) net->RaiseEvent(kMasterQuits, {}, net::EventGroup::Others, true);
  StartStep(DisconnectAndGoMenu(), "DisconnectAndGoMenu");
}

Step TurnBasedGamePlay::DisconnectAndGoMenu() {
  // Set first, since leaving triggers OnLeftRoom, which would load the lobby without this flag. It
  // also stops MasterJobs from writing to a room that is being left.
  leaving_ = true;
  auto* net = Net();
  // Leaving takes a while, so the step waits frame by frame until the room is gone and then
  // changes the scene.
  if (net) net->LeaveRoom(true);
  while (net && net->InRoom()) co_await NextFrame();
  // The scene change ends the match clock and the turn and police timers with the screen.
  LoadScene("Menu");
}

Step TurnBasedGamePlay::MatchLost() {
  // Set before the wait: it stops Send, MasterJobs and any further attempt to reconnect, and keeps
  // OnLeftRoom from choosing another scene.
  lost_ = true;
  status_ = L("mgMatchLost");
  toast.Show(status_, Font(), 3);
  // Leaves the player time to read the message before the scene changes.
  co_await Wait(1.5);
  auto* net = Net();
  if (net && net->InRoom()) net->LeaveRoom(false);
  LoadScene("Menu");
}

void TurnBasedGamePlay::OnPlayerLeftRoom(const net::Player& p) {
  log::Info("Other player disconnected! isInactive: {}", p.IsInactive());
  ShowWarnMessage(p.NickName() + " " + L("mghlr"), 3);
}

void TurnBasedGamePlay::OnPlayerEnteredRoom(const net::Player& p) {
  log::Info("TurnBasedGamePlay: player {} is back at the table", p.ActorNumber());
}

void TurnBasedGamePlay::OnLeftRoom() {
  // Each of these three ways out picks its own next scene; the lobby is for a room that was left
  // without any of them.
  if (leaving_ || over_ || lost_) return;
  LoadScene("GameLobby");
}

void TurnBasedGamePlay::OnDisconnected(net::DisconnectCause cause) {
  log::Info("Disconnected: {}", net::CauseName(cause));
  // When the player is leaving, the match is over or it is already lost, there is nothing to
  // rejoin.
  if (leaving_ || over_ || lost_) return;
  // Meanwhile the master plays this seat; it is ours again once the room has us back.
  status_ = L("mgReconnecting");
  toast.Show(status_, Font(), 2.5);
  if (auto* net = Net()) net->ReconnectAndRejoin();
}

void TurnBasedGamePlay::OnReconnecting(int attempts, double nextDelaySeconds) {
  log::Info("TurnBasedGamePlay: reconnecting, {} attempts failed, the next in {:.1f} s", attempts, nextDelaySeconds);
  if (leaving_ || over_ || lost_) return;
  status_ = L("mgReconnecting");
  // The message outlasts the pause before the next attempt by half a second: a delay of 4 seconds
  // shows it for 4.5, a delay of 1 for the minimum of 2.5.
  toast.Show(status_, Font(), std::max(2.5, nextDelaySeconds + 0.5));
}

void TurnBasedGamePlay::OnRejoined() {
  status_.clear();
  // Closed by hand, because the reconnecting message may still have seconds to run.
  MessagePanel->SetActive(false);
  // The room sends its held calls again; this device's own mark comes back behind them.
  held_.Behind();
  // The same mark as in Awake, for the same purpose.
  if (auto* net = Net()) net->RaiseEvent(kCaughtUp, {}, net::EventGroup::All, true);
}

void TurnBasedGamePlay::OnRejoinFailed(net::RejoinEnd end, const std::string& message) {
  log::Error("TurnBasedGamePlay: the room cannot be rejoined ({}: {}); the match is lost", net::RejoinEndName(end),
             message);
  // Keeps a late failure from starting a second exit beside one that is already under way.
  if (leaving_ || over_ || lost_) return;
  StartStep(MatchLost(), "MatchLost");
}

void TurnBasedGamePlay::OnPropertiesWritten(const net::PropertyWrite& w) {
  if (w.IsRoom()) {
    for (const auto& [key, value] : w.changed) {
      const bool guarded = key == "GameMode" || key == "GameValue" || key == online::kMatchStartKey ||
                           key == online::kMatchClockKey || key == online::kScoredLevelKey;
      // Other room properties may be changed by anyone without a word here.
      if (!guarded) continue;
      if (!w.writerWasMaster) {
        log::Error("TurnBasedGamePlay: room property {} = {} written by player {}, who is not the master; ignored", key,
                   net::ToText(value), w.writer);
        // The master puts the match's own values back for whoever reads the room later.
        if (IsMaster() && (key == "GameMode" || key == "GameValue"))
          if (auto* net = Net())
            net->CurrentRoom().SetCustomProperties({{"GameMode", mode2}, {"GameValue", finalValue}});
      }
    }
    return;
  }
  // Scores and numbers are written by the master alone during the match, so one from another
  // writer is reported.
  if ((w.score || w.number) && !w.writerWasMaster) {
    log::Error("TurnBasedGamePlay: {} of player {} written by player {}, who is not the master; ignored",
               w.score ? "the score" : "the number", w.target.ActorNumber(), w.writer);
    // The master writes back what it booked, so the room's copy stays a true one.
    if (IsMaster() && flow.bookedLevel() > 0) {
      const int seat = roster_.SeatOfActor(w.target.ActorNumber());
      // A negative seat means that the player has no place at this table, so there is no booked
      // score to restore.
      if (seat >= 0) w.target.SetScore(scoresheet[U(seat)]);
    }
  }
}

QV_REGISTER_CONTROLLER(TurnBasedGamePlay);

}  // namespace qv
