/*
 * Fills the result screen from the match just played. Awake settles the language and builds the
 * seat names, which Start then needs for its rows. Start takes scores and seats from the
 * hand-off's last result, or from the settings store when there is none, has them ranked, and
 * writes one row per rank. The same ranked arrays serve two later uses: the wallet credit inside
 * the row loop and the seat order that ReplayGame passes to the next match.
 */
#include "setup/result_caluculation.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "match/rules.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "services/handoff/match_handoff.h"
#include "settings/wallet.h"
#include "ui/text.h"

namespace qv {
using ui::L;

void resultCaluculation::Describe(Binder& b) {
  b.Bind("names", names, Need::Text);
  b.Bind("playerScore", playerScore, Need::Text);
  b.Bind("images", images, Need::Image);
  b.Bind("youMark", youMark);
  b.Bind("youText", youText, Need::Text);
  b.Bind("coinGain", coinGain);
  b.Bind("coinGainText", coinGainText, Need::Text);
  b.BindSprites("imageArray", imageArray);
  b.Bind("boardTitle", boardTitle, Need::Image);
  b.BindSprite("englishboardTitle", englishboardTitle);
  b.BindSprite("banglaboardTitle", banglaboardTitle);
  b.Bind("menu", menu, Need::Text);
  b.Bind("Replay", Replay, Need::Text);
  b.Bind("gameOverS", gameOverS);
  b.BindFonts("myfonts", myfonts);

  b.Op("GoToMenu", [this] { GoToMenu(); });
  b.Op("ReplayGame", [this] { ReplayGame(); });
  b.Op("ShareNow", [this] { ShareNow(); });
}

void resultCaluculation::Awake() {
  // The returned index picks the font as well as the title: 1 is Bangla, and the other value takes
  // the English title.
  int font = ApplyStoredLanguage(Store());
  boardTitle->SetSprite(font == 1 ? banglaboardTitle : englishboardTitle);
  ui::ApplyFont(*widget(), myfonts[font]);
  menu->SetText(L("raoMenu"));
  Replay->SetText(L("raoReplay"));
  for (auto* t : youText) t->SetText(L("raYou"));

  pName[0] = L("raPlayer") + "1";
  const bool single = HandoffOf(engine()).next.comefrom == 0;
  // Seat 0 is the person and keeps number 1. Against the computer, seats 1 to 3 are numbered 1 to
  // 3 after the computer's label; in pass-and-play they become players 2 to 4.
  for (int s = 1; s < 4; ++s) pName[s] = single ? L("raCom") + std::to_string(s) : L("raPlayer") + std::to_string(s + 1);
}

void resultCaluculation::Start() {
  ui::PlayOnce(*this, gameOverS);

  if (const auto& last = HandoffOf(engine()).last) {
    come_from = last->comes_from;
    scores = last->score;
    serials = last->serial;
  } else {
    come_from = Store().GetString(keys::comes_from, keys::comes_fromDefault);
    for (int k = 0; k < 4; ++k) {
      scores[k] = Store().GetInt(keys::score[k], keys::scoreDefault);
      serials[k] = Store().GetInt(keys::serial[k], keys::serialDefaultResult);
    }
  }
  log::Info("result from {}: scores {} {} {} {}, seats {} {} {} {}", come_from, scores[0], scores[1], scores[2],
            scores[3], serials[0], serials[1], serials[2], serials[3]);

  // This has to come before the rows are filled, because row i shows scores[i] beside the seat in
  // serials[i].
  rules::SortSerialByScore(scores, serials);
  log::Info("ranked: scores {} {} {} {}, seats {} {} {} {}", scores[0], scores[1], scores[2], scores[3], serials[0],
            serials[1], serials[2], serials[3]);

  // Both flags last for the whole loop, so at most one row gets the badge and at most one is paid.
  // If the rows hold 30 and 10 and both say seat 0, the first row gets the badge and 30 coins, and
  // the second gets neither.
  bool credited = false, marked = false;
  const bool singlePlay = HandoffOf(engine()).next.comefrom == 0;
  for (int i = 0; i < 4; ++i) {
    // Only a single-player match has one person to call "you"; pass-and-play has four.
    const bool own = singlePlay && serials[i] == 0 && !marked;
    marked = marked || own;
    youMark[i]->SetActive(own);
    coinGain[i]->SetActive(false);
    // A damaged seat key must not index past the four seats.
    const int seat = serials[i] >= 0 && serials[i] < 4 ? serials[i] : 0;
    // The bounded seat serves only the name and the picture. The badge and the payment test
    // serials[i] itself, so a stored 7 shows the first player's name but earns no badge and no
    // coins.
    playerScore[i]->SetText(" " + std::to_string(scores[i]));
    names[i]->SetText(" " + pName[seat]);
    // A seat beyond the bound sprites keeps the picture its widget already has.
    if (seat < static_cast<int>(imageArray.size())) images[i]->SetSprite(imageArray[seat]);

    // The person is paid once, even when a match without a wheel stored seat 0 everywhere.
    if (serials[i] == 0 && scores[i] > 0 && singlePlay && !credited) {
      credited = true;
      Wallet::Of(engine()).Credit(scores[i]);
      log::Info("credited {} coins", scores[i]);
      coinGain[i]->SetActive(true);
      coinGainText[i]->SetText("+" + std::to_string(scores[i]));
    }
  }
}

void resultCaluculation::GoToMenu() { LoadScene("Menu"); }

// Replays with the seats in their ranked order, written both to the hand-off and to the store. A
// come_from that matches neither known value leaves next.comefrom as it was.
void resultCaluculation::ReplayGame() {
  auto& next = HandoffOf(engine()).next;
  next.serial = serials;
  for (int k = 0; k < 4; ++k) Store().SetInt(keys::serial[k], serials[k]);
  if (come_from == keys::comes_fromPassAndPlay)
    next.comefrom = 1;
  else if (come_from == keys::comes_fromSinglePlay)
    next.comefrom = 0;
  LoadScene("LevelLoading");
}

void resultCaluculation::ShareNow() { engine().SaveScreenshot("ResultActivity.png"); }

QV_REGISTER_CONTROLLER(resultCaluculation);

}  // namespace qv
