/*
 * Ranks the four seats of a finished match by score and fills one row per rank. Awake collects
 * scores and serials by seat, then Start launches a step that sorts both arrays together and fills
 * the rows a moment later; from that sort on, an index into them means a rank, no longer a seat.
 * Players who have gone are filled in from the handoff record if it fits the players still
 * present. Filling the local player's row also books its rating. The screen is left by the master
 * client's replay or by the menu.
 */
#include "online/result_activity_online.h"

#include <algorithm>
#include <numeric>

#include "engine/log.h"
#include "online/online_seats.h"
#include "services/games/progress.h"
#include "services/handoff/match_handoff.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {
net::Client* Net(Engine& e) { return e.Service<net::RoomClient>(); }
const Color kYellow{0xFF, 0xD5, 0x4A, 255}, kWhite{255, 255, 255, 255};
}  // namespace

void resultActivityOnline::Describe(Binder& b) {
  b.Bind("names", names, Need::Text);
  b.Bind("playerScore", playerScore, Need::Text);
  b.Bind("sNo", sNo, Need::Text);
  b.Bind("images", images, Need::Image);
  b.Bind("idLabel", idLabel, Need::Text);
  b.Bind("youMark", youMark);
  b.Bind("youText", youText, Need::Text);
  b.Bind("ratingGain", ratingGain);
  b.Bind("ratingGainText", ratingGainText, Need::Text);
  b.Bind("replayButton", replayButton, Need::Button);
  b.Bind("replayText", replayText, Need::Text);
  b.Bind("menuText", menuText, Need::Text);
  b.Bind("boardTitle", boardTitle, Need::Image);
  b.BindSprite("englishboardTitle", englishboardTitle);
  b.BindSprite("banglaboardTitle", banglaboardTitle);
  b.BindFonts("myfonts", myfonts);
  b.Bind("gameOverS", gameOverS);
  b.Op("ReplayGame", [this] { ReplayGame(); });
  b.Op("GoToMenu", [this] { GoToMenu(); });
  b.Op("ShareNow", [this] { ShareNow(); });
}

void resultActivityOnline::Awake() {
  const int font = ApplyStoredLanguage(Store());
  boardTitle->SetSprite(font == 1 ? banglaboardTitle : englishboardTitle);
  ui::ApplyFont(scene().Root(), myfonts[font]);
  menuText->SetText(ui::L("raoMenu"));
  replayText->SetText(ui::L("raoReplay"));
  for (Widget* t : youText) t->SetText(ui::L("raYou"));
  for (Widget* t : idLabel) t->SetText(ui::L("raoId"));
  // Hidden before the room check, so the button stays hidden when the screen opens without a room.
  replayButton->SetActive(false);
  auto* net = Net(engine());
  if (!net || !net->InRoom()) return;
  const auto players = online::PlayersInNextOrder(*net);
  std::array<int, 4> ids{};
  for (std::size_t i = 0; i < players.size() && i < 4; ++i) ids[i] = players[i].ActorNumber();
  // A player gone from the room keeps its seat and row, from this device's record of the match.
  const auto& record = HandoffOf(engine()).lastOnline;
  if (record) {
    // The record is taken only if every player present has a seat in it. Seats 1, 2, 3, 4 fit a
    // room now holding 1, 2 and 4; if player 7 is present, the record belongs to other players and
    // is ignored.
    bool matches = true;
    for (const auto& p : players)
      matches = matches && std::any_of(record->seats.begin(), record->seats.end(),
                                       [&](const OnlineSeatResult& r) { return r.actor == p.ActorNumber(); });
    if (matches) {
      left_ = *record;
      // All four ids are replaced, because the seats depend on the whole set: leaving out a gone
      // player's id would shift the others.
      for (std::size_t i = 0; i < 4; ++i) ids[i] = record->seats[i].actor;
    }
  }
  if (net->IsMasterClient()) replayButton->SetActive(true);
  // Seats follow text order: ids 2, 9, 10 and 11 become "10", "11", "2", "9", so player 9 sits at
  // index 3. The lookups below therefore compare ids as text too.
  playerIndexes = online::SeatsAsText(ids);
  if (left_)
    for (const auto& r : left_->seats) {
      // Seat 0 is an unused place. A player the room still knows is left to the next loop, which
      // reads the live score.
      if (r.actor == 0 || net->CurrentRoom().GetPlayer(r.actor).IsValid()) continue;
      // Gone from the room: its score as the match booked it.
      const auto seat = std::find(playerIndexes.begin(), playerIndexes.end(), std::to_string(r.actor));
      if (seat == playerIndexes.end()) continue;
      const auto i = static_cast<std::size_t>(seat - playerIndexes.begin());
      scores[i] = r.score;
      serials[i] = r.actor;
    }
  for (const auto& p : players) {
    const auto seat = std::find(playerIndexes.begin(), playerIndexes.end(), std::to_string(p.ActorNumber()));
    if (seat == playerIndexes.end()) continue;
    const auto i = static_cast<std::size_t>(seat - playerIndexes.begin());
    scores[i] = p.GetScore();
    serials[i] = p.ActorNumber();
  }
}

void resultActivityOnline::Start() {
  ui::PlayOnce(*this, gameOverS);
  StartStep(scoreUpdateNow(), "ranking");
}

Step resultActivityOnline::scoreUpdateNow() {
  const auto list = [](const std::array<int, 4>& v) { return fmt::format("{} {} {} {}", v[0], v[1], v[2], v[3]); };
  log::Info("\n Before: \nScores: {}\nSerials: \n{}", list(scores), list(serials));
  // Ascending, then reversed: equal scores come out with the later seat first.
  std::array<std::size_t, 4> order;
  std::iota(order.begin(), order.end(), 0);
  // Scores 5, 8, 5, 2 sort to seats 3, 0, 2, 1 and reverse to 1, 2, 0, 3, so of the two fives seat
  // 2 ranks above seat 0. The sort must be stable for ties to come out this way.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
  std::reverse(order.begin(), order.end());
  std::array<int, 4> s{}, id{};
  // Both arrays are read through the same order, which keeps serials[r] the owner of scores[r].
  for (std::size_t r = 0; r < 4; ++r) {
    s[r] = scores[order[r]];
    id[r] = serials[order[r]];
  }
  scores = s;
  serials = id;
  log::Info("\n After sort: Scores: {}\nSerials: \n{}", list(scores), list(serials));
  co_await Wait(0.1);
  scoreSetUp();
}

void resultActivityOnline::scoreSetUp() {
  auto* net = Net(engine());
  if (!net || !net->InRoom()) return;
  const auto avatars = engine().Res().SpriteSet("avatar");
  const int me = net->LocalPlayer().ActorNumber();
  for (const auto& p : online::PlayersInNextOrder(*net)) {
    // The rank is the position of the player's id in the sorted serials; a player not found there
    // gets no row.
    const auto at = std::find(serials.begin(), serials.end(), p.ActorNumber());
    if (at == serials.end()) continue;
    const auto r = static_cast<std::size_t>(at - serials.begin());
    playerScore[r]->SetText(" " + std::to_string(p.GetScore()));
    names[r]->SetFont(myfonts[0]);
    names[r]->SetText(" " + p.NickName());
    if (auto v = p.Property("PlayerImgPro")) {
      const auto* index = net::AsInt(*v);
      if (index && *index >= 0 && *index < static_cast<int>(avatars.size())) images[r]->SetSprite(avatars[*index]);
    }
    sNo[r]->SetText(std::to_string(p.ActorNumber()));
    const bool local = p.ActorNumber() == me;
    for (Widget* w : {names[r], playerScore[r]}) {
      w->text->color = local ? kYellow : kWhite;
      w->Touch();
    }
    youMark[r]->SetActive(local);
    // This test has to come before StoreRating below, which sets stored_. The points are shown
    // only in the pass that also books them.
    if (local && !stored_) {
      // The online match pays no coins; what it gives is its final score in rating points.
      const int points = p.GetScore();
      ratingGain[r]->SetActive(true);
      // to_string brings its own minus sign, so only zero and above need a plus: 7 gives "+7", -3
      // gives "-3".
      ratingGainText[r]->SetText(ui::Fill(ui::L("raoRating"), "{points}", (points >= 0 ? "+" : "") + std::to_string(points)));
    }
    if (local) StoreRating(p.GetScore());
  }
  if (!left_) return;
  for (const auto& g : left_->seats) {
    const net::Player p = net->CurrentRoom().GetPlayer(g.actor);
    // Only players recorded as having left are handled here, and one who is active in the room
    // again keeps the row written above.
    if (g.actor == 0 || !g.left || (p.IsValid() && !p.IsInactive())) continue;
    const auto at = std::find(serials.begin(), serials.end(), g.actor);
    if (at == serials.end()) continue;
    const auto r = static_cast<std::size_t>(at - serials.begin());
    // A kept place still has its live score; once the room has dropped the player, the recorded
    // score is used.
    playerScore[r]->SetText(" " + std::to_string(p.IsValid() ? p.GetScore() : g.score));
    names[r]->SetFont(myfonts[0]);
    names[r]->SetText(" " + g.nick + " (" + ui::L("raoLeft") + ")");
    if (g.avatar >= 0 && g.avatar < static_cast<int>(avatars.size())) images[r]->SetSprite(avatars[g.avatar]);
    sNo[r]->SetText(std::to_string(g.actor));
    for (Widget* w : {names[r], playerScore[r]}) {
      w->text->color = kWhite;
      w->Touch();
    }
  }
}

void resultActivityOnline::StoreRating(int finalScore) {
  if (stored_) return;
  // Set before anything is written, so that filling the rows again cannot add the same match
  // twice.
  stored_ = true;
  auto& s = Store();
  s.SetInt(keys::qor_score, s.HasKey(keys::qor_score) ? s.GetInt(keys::qor_score, 0) + finalScore : finalScore);
  auto* net = Net(engine());
  if (!net || !net->InRoom()) return;
  const auto& props = net->CurrentRoom().CustomProperties();
  const auto mode = props.find("GameMode");
  const int* goal = mode == props.end() ? nullptr : net::AsInt(mode->second);
  // The score is already booked at this point; without a goal mode from 1 to 3 only the match
  // count is skipped. Modes 1 to 3 use entries 0 to 2 of the key table.
  if (!goal || *goal < 1 || *goal > 3) return;
  const auto key = keys::qor_online[static_cast<std::size_t>(*goal - 1)];
  s.SetInt(key, s.HasKey(key) ? s.GetInt(key, 0) + 1 : 1);
}

void resultActivityOnline::ReplayGame() {
  auto* net = Net(engine());
  if (!net || !net->InRoom() || !net->IsMasterClient()) return;
  // A replay needs all four players. With fewer, the master client leaves the room and goes back
  // to the lobby.
  if (net->CurrentRoom().PlayerCount() < 4) {
    net->LeaveRoom(true);
    LoadScene("GameLobby");
    return;
  }
  // StartReplay waits for exactly this value, so the two must change together.
  for (const auto& p : net->CurrentRoom().Players()) p.SetScore(1);
  StartStep(StartReplay(), "replay");
}

// The scores change when the server has taken them; the match reads them when it opens, so
// the load waits for the server's echo (it is sent after the scores, so everybody has them).
Step resultActivityOnline::StartReplay() {
  auto* net = Net(engine());
  const auto allAtOne = [net] {
    // Being out of the room counts as done, otherwise the wait would not end after a leave. The
    // room is checked again before the level is loaded.
    if (!net || !net->InRoom()) return true;
    for (const auto& p : net->CurrentRoom().Players())
      if (p.GetScore() != 1) return false;
    return true;
  };
  co_await WaitUntil(allAtOne);
  if (net && net->InRoom()) net->LoadLevel("MultiplayerGamePlay");
}

// The device's back key is the menu button.
void resultActivityOnline::Update() {
  if (engine().BackKeyDown()) GoToMenu();
}

void resultActivityOnline::GoToMenu() {
  // Leaving may take several frames and runs as its own step, while the submissions and the save
  // go ahead. The disconnect is requested last.
  StartStep(LoadMenu(), "leave");
  auto& progress = games::ProgressOf(engine());
  progress.AddScoreToLeaderBoard();
  progress.AddTimeCountToLeaderBoard();
  progress.AddScoreCountToLeaderBoard();
  progress.AddLevelCountToLeaderBoard();
  progress.OpenSave(true);
  if (auto* net = Net(engine())) net->Disconnect();
}

Step resultActivityOnline::LoadMenu() {
  auto* net = Net(engine());
  if (net && net->InRoom()) net->LeaveRoom(true);
  while (net && net->InRoom()) co_await NextFrame();
  LoadScene("Menu");
}

void resultActivityOnline::ShareNow() { engine().SaveScreenshot("ResultActivityOnline"); }

QV_REGISTER_CONTROLLER(resultActivityOnline);

}  // namespace qv
