/*
 * Takes a new player's nickname and avatar, with a greeting screen that leads into it. hny::Awake
 * goes straight to Menu once its flag is set; otherwise the greeting ends in StarterMenu. There
 * StartingMenu::Awake moves on at once if a profile is stored; if not, Start sets the texts and
 * fonts, Update copies the typed text from the keyboard, and NextCharacter and PrevCharacter turn
 * the card. SaveProfileSettings writes both profile keys and leaves through OpenNext.
 */
#include "profile/starting_menu.h"

#include "engine/log.h"
#include "match/card.h"
#include "settings/localisation.h"
#include "ui/hand.h"
#include "ui/text.h"

namespace qv {

bool HasProfile(const SettingsStore& store) {
  return store.HasKey(keys::QorNickName) && store.HasKey(keys::QorImageId);
}

namespace {

// Faces of the avatar card: the card model's when the card carries one.
const std::string& FaceOf(const CardModel* model, int i) {
  // Static because the function returns a reference, and a local string would be gone by the time
  // the caller reads it.
  static const std::string none;
  if (!model || model->faces.empty()) return none;
  return model->Face(i);
}

// The model's index moves first, then the picture: a flipper gets both faces to turn between, and
// without one the card's sprite is simply swapped.
void FlipCard(CardFlipper* flipper, CardModel* model, Widget* card, int from, int to) {
  if (model) model->cardIndex = to;
  if (flipper) {
    flipper->FlipCard2(FaceOf(model, from), FaceOf(model, to));
  } else if (card) {
    card->SetSprite(FaceOf(model, to));
  }
}

// Awake passes false, so either flag is enough; SaveProfileSettings passes true and needs both.
// With only SinglePlayerGameDemo set, a returning player lands in Menu, while a profile just saved
// leads to Game_Modes with the offline mode stored.
void OpenNext(Controller& c, bool bothFlagsNeeded) {
  const auto& s = c.Store();
  bool single = s.GetInt(StartingMenu::SinglePlayerGameDemo) != 0;
  bool four = s.GetInt(StartingMenu::FourPlayerGameDemo) != 0;
  if (bothFlagsNeeded ? (single && four) : (single || four)) {
    c.LoadScene("Menu");
  } else {
    c.Store().SetInt(keys::mode, keys::modeOffline);
    c.LoadScene("Game_Modes");
  }
}

}  // namespace

// ---- StartingMenu --------------------------------------------------------------------------

void StartingMenu::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("hand", hand);
  b.Bind("headerText", headerText, Need::Text);
  b.Bind("value", value, Need::Input);
  b.Bind("messagePanel", messagePanel);
  b.Bind("messageText", messageText, Need::Text);
  b.Bind("editBoxText", editBoxText, Need::Text);
  b.Bind("boxText", boxText, Need::Text);
  b.Bind("playerImage", playerImage, Need::Image);
  b.Value("startTime", toast.startTime);
  b.Op("OpenTouchScreenKeyboard", [this] { OpenTouchScreenKeyboard(); });
  b.Op("NextCharacter", [this] { NextCharacter(); });
  b.Op("PrevCharacter", [this] { PrevCharacter(); });
  b.Op("FlipCharacter", [this] { FlipCharacter(); });
  b.Op("SaveProfileSettings", [this] { SaveProfileSettings(); });
}

void StartingMenu::Awake() {
  if (!instance) instance = this;
  toast.Attach(*this, messagePanel, messageText);
  cardIndex = Store().GetInt(keys::QorImageId, keys::QorImageIdDefault);
  playerModel = playerImage->Get<CardModel>();
  flipper = playerImage->Get<CardFlipper>();
  if (!HasProfile(Store())) {
    StartStep(ui::ShowDemoHand(DeltaTime(), {hand[0], hand[1], hand[2]}), "hand hints");
    return;
  }
  // Start tests this flag, so a screen that is already being left is not set up.
  forwarded_ = true;
  OpenNext(*this, false);
}

void StartingMenu::Start() {
  if (forwarded_) return;
  int font = ApplyStoredLanguage(Store());
  ui::ApplyFont(scene().Root(), myfonts[font]);
  headerText->SetText(ui::L("sMenuHeader1") + " <color=black>" + ui::L("sMenuHeader2") + "</color>");
  // Must come after ApplyFont on the whole tree: the input field and its box keep the first font
  // in either language.
  boxText->SetFont(myfonts[0]);
  value->SetFont(myfonts[0]);
  editBoxText->SetText(ui::L("sMenuEditBox"));
  msgTextDisplay = ui::L("sMenuWarn");
  if (playerModel && !playerModel->faces.empty()) playerImage->SetSprite(FaceOf(playerModel, cardIndex));
}

void StartingMenu::Update() {
  // Clearing the pointer below makes the copy happen once, so the field is not overwritten again
  // on later frames.
  if (keyboard && keyboard->Done()) {
    log::Info("nickname typed: {}", keyboard->text);
    value->input->text = keyboard->text;
    value->Touch();
    keyboard = nullptr;
  }
}

void StartingMenu::OnDestroy() {
  if (instance == this) instance = nullptr;
}

void StartingMenu::OpenTouchScreenKeyboard() { keyboard = &engine().OpenKeyboard("default", ""); }

int StartingMenu::FaceCount() const {
  return playerModel ? static_cast<int>(playerModel->faces.size()) : 0;
}

// Keeps the face on show and proImgNo, the one SaveProfileSettings stores, at the same index.
void StartingMenu::Flip(int fromFace, int toFace) {
  FlipCard(flipper, playerModel, playerImage, fromFace, toFace);
  cardIndex = toFace;
  proImgNo = toFace;
}

// Wraps round: with 5 faces, 4 is followed by 0, and PrevCharacter goes from 0 to 4. Without faces
// both do nothing.
void StartingMenu::NextCharacter() {
  int n = FaceCount();
  if (n == 0) return;
  if (cardIndex < n - 1)
    Flip(cardIndex, cardIndex + 1);
  else
    Flip(n - 1, 0);
}

void StartingMenu::PrevCharacter() {
  int n = FaceCount();
  if (n == 0) return;
  if (cardIndex < 1)
    Flip(0, n - 1);
  else
    Flip(cardIndex, cardIndex - 1);
}

void StartingMenu::SaveProfileSettings() {
  if (!value || !value->input || value->input->text.empty()) {
    ShowToast(msgTextDisplay);
    return;
  }
  Store().SetString(keys::QorNickName, ui::Trim(value->input->text));
  Store().SetInt(keys::QorImageId, proImgNo);
  OpenNext(*this, true);
}

void StartingMenu::ShowToast(const std::string& msg) {
  const auto& font = myfonts[StoredFontIndex(Store())];
  ui::ApplyFont(scene().Root(), font, {boxText, value});
  toast.Show(msg, font);
}

// ---- hny -----------------------------------------------------------------------------------

void hny::Describe(Binder& b) {
  b.Bind("hnym", hnym);
  b.Bind("greetingImage", greetingImage, Need::Image);
  b.BindSprite("greetingEnglish", greetingEnglish);
  b.BindSprite("greetingBangla", greetingBangla);
  b.BindFonts("myfonts", myfonts);
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

void hny::Awake() {
  if (Store().GetInt(keys::hny2020, keys::hny2020Default) != 0) {
    LoadScene("Menu");
    return;
  }
  bool bangla = ApplyStoredLanguage(Store()) == 1;
  greetingImage->SetSprite(bangla ? greetingBangla : greetingEnglish);
  ui::PlayOnce(*this, hnym);
  StartStep(Greet(), "greeting");
}

Step hny::Greet() {
  // Stored before the wait, so a greeting left early with the back key still counts as shown.
  Store().SetInt(keys::hny2020, keys::hny2020Shown);
  co_await Wait(10.0);
  LoadScene("StarterMenu");
}

// The device's back key is the greeting's button.
void hny::Update() {
  if (engine().BackKeyDown()) GoToMenu();
}

// Goes to the same scene as the end of the wait: StarterMenu forwards a player with a stored
// profile and asks a new one for it.
void hny::GoToMenu() { LoadScene("StarterMenu"); }

QV_REGISTER_CONTROLLER(StartingMenu);
QV_REGISTER_CONTROLLER(hny);

}  // namespace qv
