/*
 * Runs the menu's player profile: the name, avatar and score on show, the panel that edits name
 * and avatar, and the sign-in to the games service. The settings store is the state shared by its
 * parts: Start seeds and reads it, the panel's buttons write to it, and Update watches the score
 * in it. Sign-in begins two seconds after Start and ends in a callback that fills in the names,
 * checks achievements and merges the cloud save. Saves, achievements and score reports are handed
 * on to the games progress object.
 */
#include "profile/board_manager.h"

#include "engine/log.h"
#include "match/card.h"
#include "services/accounts/accounts.h"
#include "services/games/games_module.h"
#include "services/games/progress.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

// Ties names to fields and button names to methods. The strings are matched as text, so a spelling
// such as "UpateProfile" can change only together with whatever refers to it.
void BoardManager::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("version", version, Need::Text);
  b.Bind("scores", scores, Need::Text);
  b.Bind("nname", nname, Need::Text);
  b.Bind("userName", userName, Need::Text);
  b.Bind("gpgsName", gpgsName, Need::Text);
  b.Bind("userImage", userImage, Need::Image);
  b.Bind("leaderboardImage", leaderboardImage, Need::Image);
  b.Bind("hideGPGs", hideGPGs, Need::Toggle);
  b.BindSprites("playerFaces", playerFaces);
  b.BindSprite("gamesPicture", gamesPicture);
  b.Bind("updateProPanel", updateProPanel);
  b.Bind("updateProPanelTitle", updateProPanelTitle, Need::Text);
  b.Bind("updateProPanelNickName", updateProPanelNickName, Need::Text);
  b.Bind("updateProPanelNickNamePH", updateProPanelNickNamePH, Need::Text);
  b.Bind("updateProPanelProfileBtn", updateProPanelProfileBtn, Need::Text);
  b.Bind("updateProPanelNameBtn", updateProPanelNameBtn, Need::Text);
  b.Bind("uname", uname, Need::Input);
  b.Bind("uimage", uimage, Need::Image);
  // ShowLB and ShowAM are the menu's buttons (MenuController), which reach us through the
  // games-service account; the rest are ours.
  b.Op("ReportScoreToLeaderBoard", [this] { ReportScoreToLeaderBoard(); });
  b.Op("OpenProfileEditPanel", [this] { OpenProfileEditPanel(); });
  b.Op("CloseProfileEditPanel", [this] { CloseProfileEditPanel(); });
  b.Op("NextCharacter", [this] { NextCharacter(); });
  b.Op("PrevCharacter", [this] { PrevCharacter(); });
  b.Op("FlipCharacter", [this] { FlipCharacter(); });
  b.Op("UpateProfile", [this] { UpateProfile(); });
  b.Op("UpdateName", [this] { UpdateName(); });
  b.Op("OpenTouchScreenKeyboard", [this] { OpenTouchScreenKeyboard(); });
  b.OpBool("HideGpgsImage", [this](bool on) { HideGpgsImage(on); });
  b.Op("TakeScreenShot", [this] { TakeScreenShot(); });
  b.Op("ExitApp", [this] { ExitApp(); });
}

void BoardManager::Awake() {
  // The first board to wake takes the shared pointer and a later one leaves it alone. OnDestroy
  // clears it only if it still points to the board being destroyed.
  if (!instance) instance = this;
  cardIndex = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  uimageModel = uimage->Get<CardModel>();
  uimageFlipper = uimage->Get<CardFlipper>();
  version->SetFont(myfonts[StoredFontIndex(Store())]);
  version->SetText(ui::L("menuversion") + engine().Version());
}

void BoardManager::Start() {
  games::FollowRoomServer(engine());
  // Player names are drawn in font 0, while translated labels take the font at the stored index.
  nname->SetFont(myfonts[0]);
  nname->SetText(Store().GetString(keys::QorNickName, std::string(keys::QorNickNameDefault)));
  indx = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  // Seeds the score only when the key is missing, so a stored score is kept, even one of 0.
  if (!Store().HasKey(keys::qor_score)) Store().SetInt(keys::qor_score, keys::qor_scoreStart);
  ShowScore(Store().GetInt(keys::qor_score, keys::qor_scoreDefault));
  const bool showAvatar = Store().GetInt(keys::hidegpgsImage, keys::hidegpgsImageDefault) == 1;
  hideGPGs->toggle->isOn = showAvatar;
  hideGPGs->SetSprite(showAvatar ? "toggleOn" : "toggleOff");
  if (showAvatar) ShowAvatar();
  else userImage->SetSprite(gamesPicture);
  StartStep(LoginLater(), "sign-in");
  // Does not wait for sign-in; OnConnectionResponse asks again once sign-in has succeeded.
  OpenSave(false);
}

void BoardManager::Update() {
  // A cloud record restored after the menu started raises the score shown.
  const int score = Store().GetInt(keys::qor_score, keys::qor_scoreDefault);
  // shownScore_ is the last value drawn, so the text is set only on a change: with 120 shown and
  // 150 stored, one frame draws "= 150" and the following frames skip it.
  if (score != shownScore_) ShowScore(score);
  // The keyboard is polled until it reports done. Its text then goes into the name field only, to
  // be stored by UpdateName, and dropping the pointer keeps the copy from repeating each frame.
  if (keyboard && keyboard->Done()) {
    log::Info("{}", keyboard->text);
    uname->input->text = keyboard->text;
    uname->Touch();
    keyboard = nullptr;
  }
}

// Clears the flag that a pending sign-in callback checks, so a late reply does not reach this
// board's widgets.
void BoardManager::OnDestroy() {
  *alive_ = false;
  if (instance == this) instance = nullptr;
}

Step BoardManager::LoginLater() {
  co_await Wait(2.0);
  Login();
}

// The result arrives through a callback. With no games service, or after a failed sign-in, the
// name reads "..." and neither the achievement check nor the cloud merge takes place.
void BoardManager::Login() {
  auto* games = games::GamesOf(engine());
  if (!games) {
    userName->SetFont(myfonts[0]);
    userName->SetText("...");
    log::Info("failed To login.");
    return;
  }
  const std::string nick = Store().GetString(keys::QorNickName, std::string(keys::QorNickNameDefault));
  games->Authenticate(nick, [this, alive = alive_, games](bool ok) {
    // This test has to stay ahead of every use of a member: the reply can come after OnDestroy,
    // and the callback's own copy of the flag is what tells it so.
    if (!*alive) return;
    if (!ok) {
      userName->SetFont(myfonts[0]);
      userName->SetText("...");
      log::Info("failed To login.");
      return;
    }
    log::Info("Success.");
    uName = games->DisplayName();
    // While uImg is empty, HideGpgsImage and PictureStep fall back on gamesPicture.
    uImg = gamesPicture;
    for (Widget* w : {userName, gpgsName}) {
      w->SetFont(myfonts[0]);
      w->SetText(uName);
    }
    CheckAchievements();
    StartStep(PictureStep(), "games picture");
    // Signing in is the connection event: what the cloud holds is merged now, so progress
    // made on another device (or before a reinstall) arrives with this start.
    OnConnectionResponse(true);
  });
}

// Gives an empty uImg one frame to be filled, then settles for gamesPicture instead of waiting
// longer.
Step BoardManager::PictureStep() {
  if (uImg.empty()) co_await NextFrame();
  leaderboardImage->SetSprite(uImg.empty() ? gamesPicture : uImg);
}

// isSaving keeps the direction of the latest request.
void BoardManager::OpenSave(bool saving) {
  isSaving = saving;
  games::ProgressOf(engine()).OpenSave(saving);
}

void BoardManager::OnConnectionResponse(bool authenticated) {
  if (authenticated) OpenSave(false);
}

std::string BoardManager::GetSaveString() { return games::ProgressOf(engine()).GetSaveString(); }

void BoardManager::LoadSaveString(const std::string& save) { games::ProgressOf(engine()).LoadSaveString(save); }

void BoardManager::ShowScore(int score) {
  shownScore_ = score;
  scores->SetText("= " + std::to_string(score));
}

void BoardManager::CheckAchievements() { games::ProgressOf(engine()).CheckAchievements(); }
void BoardManager::AddScoreToLeaderBoard() { games::ProgressOf(engine()).AddScoreToLeaderBoard(); }
void BoardManager::AddTimeCountToLeaderBoard() { games::ProgressOf(engine()).AddTimeCountToLeaderBoard(); }
void BoardManager::AddScoreCountToLeaderBoard() { games::ProgressOf(engine()).AddScoreCountToLeaderBoard(); }
void BoardManager::AddLevelCountToLeaderBoard() { games::ProgressOf(engine()).AddLevelCountToLeaderBoard(); }
void BoardManager::ReportScoreToLeaderBoard() { games::ProgressOf(engine()).ReportScoreToLeaderBoard(); }

// Does nothing when GamesFor returns no service; ShowAM works the same way.
void BoardManager::ShowLB() {
  if (auto* g = GamesFor(engine(), "leaderboards")) g->ShowLeaderboards();
}
void BoardManager::ShowAM() {
  if (auto* g = GamesFor(engine(), "achievements")) g->ShowAchievements();
}

void BoardManager::ShowAvatar() {
  const int i = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  // A stored index outside the list leaves the current picture in place: with 8 faces, 0 to 7 are
  // drawn and 8 is ignored.
  if (i >= 0 && i < static_cast<int>(playerFaces.size())) userImage->SetSprite(playerFaces[i]);
}

// Each opening reloads the stored name and picture, so edits left without UpdateName or
// UpateProfile are dropped.
void BoardManager::OpenProfileEditPanel() {
  updateProPanel->SetActive(true);
  const auto& font = myfonts[StoredFontIndex(Store())];
  const std::pair<Widget*, const char*> texts[] = {{updateProPanelTitle, "menuuptitle"},
                                                   {updateProPanelNickNamePH, "menuupplaceholder"},
                                                   {updateProPanelProfileBtn, "menuupb"},
                                                   {updateProPanelNameBtn, "menuupnvb"}};
  for (auto& [w, key] : texts) {
    w->SetFont(font);
    w->SetText(ui::L(key));
  }
  updateProPanelNickName->SetFont(myfonts[0]);
  // The field draws its own text and placeholder: give it what its two texts hold.
  uname->SetFont(myfonts[0]);
  // Has to follow the loop above, which puts the translated text into the widget read here.
  uname->input->placeholder = updateProPanelNickNamePH->Text();
  uname->input->text = Store().GetString(keys::QorNickName, std::string(keys::QorNickNameDefault));
  uname->Touch();
  cardIndex = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  // cardIndex, proImgNo and the card model's index move together, here and in Flip.
  proImgNo = cardIndex;
  if (uimageModel) uimageModel->cardIndex = cardIndex;
  if (cardIndex >= 0 && cardIndex < static_cast<int>(playerFaces.size())) uimage->SetSprite(playerFaces[cardIndex]);
}

void BoardManager::CloseProfileEditPanel() { updateProPanel->SetActive(false); }

// Changes the preview only; the choice is stored by UpateProfile. With a flipper the change is
// animated from the old face to the new one, otherwise the sprite is swapped directly.
void BoardManager::Flip(int from, int to) {
  // Returns a reference, so the empty string for an index out of range is static and outlives the
  // call.
  const auto face = [&](int i) -> const std::string& {
    static const std::string none;
    return i >= 0 && i < static_cast<int>(playerFaces.size()) ? playerFaces[i] : none;
  };
  if (uimageModel) uimageModel->cardIndex = to;
  if (uimageFlipper)
    uimageFlipper->FlipCard2(face(from), face(to));
  else
    uimage->SetSprite(face(to));
  cardIndex = to;
  proImgNo = to;
}

void BoardManager::NextCharacter() {
  const int n = static_cast<int>(playerFaces.size());
  if (n == 0) return;
  // Wraps past the end: with 5 faces, 3 goes to 4 and 4 goes to 0. An index beyond the list also
  // counts as the last face, so 9 flips from 4 to 0.
  if (cardIndex < n - 1) Flip(cardIndex, cardIndex + 1);
  else Flip(n - 1, 0);
}

void BoardManager::PrevCharacter() {
  const int n = static_cast<int>(playerFaces.size());
  if (n == 0) return;
  // Wraps the other way: with 5 faces, 3 goes to 2 and 0 goes to 4. A negative index is treated
  // like 0.
  if (cardIndex < 1) Flip(0, n - 1);
  else Flip(cardIndex, cardIndex - 1);
}

void BoardManager::UpateProfile() {
  // The store is written first because ShowAvatar reads the index back from it.
  Store().SetInt(keys::QorImageId, cardIndex);
  ShowAvatar();
}

void BoardManager::UpdateName() {
  // An empty field leaves the stored name as it was.
  if (!uname || !uname->input || uname->input->text.empty()) return;
  Store().SetString(keys::QorNickName, ui::Trim(uname->input->text));
  // Reading the name back makes both labels show the trimmed text that was stored, not the raw
  // field.
  const std::string stored = Store().GetString(keys::QorNickName, std::string(keys::QorNickNameDefault));
  userName->SetFont(myfonts[0]);
  userName->SetText(stored);
  nname->SetText(stored);
}

// Returns at once; Update collects the text when the keyboard is done.
void BoardManager::OpenTouchScreenKeyboard() { keyboard = &engine().OpenKeyboard("default", text); }

// The toggle on shows the chosen avatar and stores 1; off shows the games-service picture and
// stores 0: the same correspondence the menu reads when it starts.
void BoardManager::HideGpgsImage(bool vale) {
  hideGPGs->SetSprite(vale ? "toggleOn" : "toggleOff");
  if (vale) {
    ShowAvatar();
    Store().SetInt(keys::hidegpgsImage, 1);
  } else {
    userImage->SetSprite(uImg.empty() ? gamesPicture : uImg);
    Store().SetInt(keys::hidegpgsImage, 0);
  }
}

void BoardManager::TakeScreenShot() { StartStep(Screenshot(), "screenshot"); }

Step BoardManager::Screenshot() {
  // The file name carries a stamp made from the wall clock, and the log line follows one frame
  // after the request.
  engine().SaveScreenshot("QORShot" + games::ShotStamp(engine().WallTicks()) + ".png");
  co_await NextFrame();
  log::Info("Screenshot");
}

void BoardManager::ExitApp() { engine().Quit(); }

QV_REGISTER_CONTROLLER(BoardManager);

}  // namespace qv
