/*
 * Takes a goal and its value from the player, checks the value and sends the match on its way.
 * Choosing a goal writes its mode to the hand-off and swaps the goal panel for the edit box.
 * GoToGame reads that mode back, so a goal must be chosen first, and an accepted value joins it in
 * the hand-off. The stored mode, read in Start, then decides between opening the seating wheel
 * here and leaving for the loading scene. Text from the phone's number pad arrives through Update,
 * some frames after the pad was opened.
 */
#include "setup/game_mode_controller.h"

#include <charconv>
#include <fmt/format.h>

#include "engine/log.h"
#include "settings/keys.h"
#include "services/handoff/match_handoff.h"
#include "settings/localisation.h"
#include "ui/hand.h"

namespace qv {
using ui::L;

namespace {

// A whole number as typed: surrounding blanks and one leading sign allowed, 32-bit range.
bool ParseWholeNumber(std::string_view s, int& out) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // from_chars accepts a minus sign but not a plus, so the plus is dropped by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // Written only on success, so the caller's variable is untouched by text that does not parse.
  out = v;
  return true;
}

}  // namespace

// Goal modes count from 1 and the table from 0: mode 2 reads entry 1, a score from 200 to 5000.
// Any mode outside 1 to 3 gives null, which callers must check. The table is static, so the
// pointer stays valid.
const GameModeController::Bounds* GameModeController::BoundsFor(int goalMode) {
  static const Bounds kBounds[] = {{2, 60, "gmminutes"}, {200, 5000, "gmscores"}, {2, 50, "gmlevels"}};
  return goalMode >= 1 && goalMode <= 3 ? &kBounds[goalMode - 1] : nullptr;
}

void GameModeController::Describe(Binder& b) {
  // Update and GoToGame use value->input without a check, so this binding asks for an input.
  b.Bind("value", value, Need::Input);
  b.Bind("gameModePanel", gameModePanel);
  b.Bind("editBoxPanel", editBoxPanel);
  b.Bind("playerModePanel", playerModePanel);
  b.Bind("infoPanel", infoPanel);
  b.Bind("wheelOfSerialPanel", wheelOfSerialPanel);
  b.Bind("messagePanel", messagePanel);
  b.Bind("messageText", messageText, Need::Text);
  b.Bind("Title", Title, Need::Text);
  b.Bind("singlePText", singlePText, Need::Text);
  b.Bind("fourPText", fourPText, Need::Text);
  b.Bind("typeHereText", typeHereText, Need::Text);
  b.Bind("levelText", levelText, Need::Text);
  b.Bind("scoreText", scoreText, Need::Text);
  b.Bind("TimeText", TimeText, Need::Text);
  b.Bind("modeTitle", modeTitle, Need::Text);
  b.Bind("infoText", infoText, Need::Text);
  b.Bind("iText", iText, Need::Text);
  b.Bind("handDemo", handDemo);
  b.Bind("handDemo2", handDemo2);
  b.Bind("handDemo3", handDemo3);
  b.Bind("handDemo4", handDemo4);
  b.Bind("closeDialog", closeDialog);
  b.Value("startTime", toast.startTime);
  b.BindFonts("myfonts", myfonts);

  b.Op("TimeSelected", [this] { TimeSelected(); });
  b.Op("ScoreSelected", [this] { ScoreSelected(); });
  b.Op("LevelSelected", [this] { LevelSelected(); });
  b.Op("OpenTouchScreenKeyboard", [this] { OpenTouchScreenKeyboard(); });
  b.Op("GoToGame", [this] { GoToGame(); });
  b.Op("CloseEditBox", [this] { CloseEditBox(); });
  b.Op("showInfBox", [this] { showInfBox(); });
  b.Op("closeInfBox", [this] { closeInfBox(); });
  b.Op("Back2Menu", [this] { Back2Menu(); });
}

void GameModeController::Awake() {
  demoTime = DeltaTime();
  toast.Attach(*this, messagePanel, messageText);
}

void GameModeController::Start() {
  mode = Store().GetInt(keys::mode, keys::modeDefault);
  // The player mode panel shows only in the offline flow.
  playerModePanel->SetActive(mode == keys::modeOffline);
  player_mode = 0;

  if (ui::BothTutorialsPending(Store())) {
    closeDialog->SetActive(false);
    DemoHand(handDemo);
  }

  // Sets the process-wide language before the font and texts below are chosen.
  ApplyStoredLanguage(Store());
  // The wheel panel applies its own language when it opens.
  ui::ApplyFont(*widget(), Font(), {wheelOfSerialPanel});
  // Uses the first font whatever the language is.
  iText->SetFont(myfonts[0]);

  levelText->SetText(L("gmLevelch"));
  scoreText->SetText(L("gmScorech"));
  TimeText->SetText(L("gmTimech"));
  modeTitle->SetText(L("gmTitle"));

  infoText->SetText("<color=white><size=35>" + L("gminfoText1") + "</size></color>\n<color=white>1.</color>" +
                    L("gminfoText2") + "\n<color=white>2.</color>" + L("gminfoText3") +
                    "\n<color=white>3.</color>" + L("gminfoText4") + "\n<color=red>" + L("gminfoNote") +
                    "</color>" + L("gminfoText5") + "\n<color=white><size=20>" + L("gminfoText6") +
                    "</size></color>\n" + L("gminfoText7"));
}

void GameModeController::Update() {
  // The phone's number pad hands its text over once the player is done.
  if (keyboard && keyboard == engine().CurrentKeyboard() && keyboard->Done()) {
    log::Info("number pad done: \"{}\"", keyboard->text);
    // Reached only while our keyboard is still the engine's current one; a pad that has been
    // replaced is not asked whether it is done.
    value->input->text = keyboard->text;
    value->Touch();
    // Forgetting the pad makes this a single hand-over; otherwise each later frame would overwrite
    // what the player edits in the box.
    keyboard = nullptr;
  }
}

void GameModeController::DemoHand(Widget* hand) { StartStep(ui::ShowDemoHand(demoTime, hand), "handDemo"); }

void GameModeController::GoalChosen(int goalMode, const char* titleKey) {
  gameModePanel->SetActive(false);
  editBoxPanel->SetActive(true);
  Title->SetText("<b>" + L(titleKey) + "</b>");
  Title->SetFont(Font());
  singlePText->SetText(L("htpText24"));
  fourPText->SetText(L("htpText25"));
  typeHereText->SetText(L("gmtypehere"));
  // Kept in the hand-off, not in a field of this class: GoToGame picks its bounds by this value.
  // Choosing another goal after CloseEditBox replaces it.
  HandoffOf(engine()).next.game_mode = goalMode;
  if (ui::BothTutorialsPending(Store()))
    StartStep(ui::ShowDemoHand(demoTime, {handDemo2, handDemo3, handDemo4}), "editBoxHands");
}

void GameModeController::CloseEditBox() {
  editBoxPanel->SetActive(false);
  gameModePanel->SetActive(true);
  if (ui::BothTutorialsPending(Store())) DemoHand(handDemo);
}

// The pointer is kept so that Update can recognise this pad and collect its text.
void GameModeController::OpenTouchScreenKeyboard() { keyboard = &engine().OpenKeyboard("NumberPad", ""); }

void GameModeController::GoToGame() {
  const std::string text = value->input->text;
  int parsed = 0;
  if (ParseWholeNumber(text, parsed))
    game_value = parsed;
  else
    log::Info("goal value \"{}\" is not a whole number; keeping {}", text, game_value);

  auto& next = HandoffOf(engine()).next;
  // With no valid goal mode there are no bounds, and the call ends with just the log line below.
  if (const Bounds* bounds = BoundsFor(next.game_mode)) {
    // Tested before the range, because empty text does not change game_value and an earlier number
    // could still be in it.
    if (text.empty()) {
      ShowToast(L("gminfoNote") + " " + L("gmcantempty"));
    } else if (game_value < bounds->min) {
      // The limits themselves are allowed: for goal mode 1, 1 minute brings this message, 2 and 60
      // are accepted, and 61 brings the next one.
      ShowToast(fmt::format("{} {} {} {}", L("gminfoNote"), L("gmminset"), bounds->min, L(bounds->unitKey)));
    } else if (game_value > bounds->max) {
      ShowToast(fmt::format("{} {} {} {}", L("gminfoNote"), L("gmmaxset"), bounds->max, L(bounds->unitKey)));
    } else {
      next.finalValue = game_value;
      goToNextActivity(next.finalValue, next.game_mode);
    }
  }
  log::Info("goal input \"{}\", player mode {}", text, player_mode);
}

// Offline, the goal stays in the hand-off and the scene does not change. Online, it is also
// written to the settings store under the selected_value and selected_mode2 keys. Any other stored
// mode is logged and leaves the screen as it is.
void GameModeController::goToNextActivity(int value, int goalMode) {
  if (mode == keys::modeOffline) {
    editBoxPanel->SetActive(false);
    SerialFixedThroughDice(value, goalMode);
  } else if (mode == keys::modeOnline) {
    Store().SetInt(keys::selected_value, value);
    Store().SetInt(keys::selected_mode2, goalMode);
    // Route 2 is the one LoadingGameScreen::SceneFor maps to GameLobby, so it must be set before
    // the scene is loaded.
    HandoffOf(engine()).next.comefrom = 2;
    LoadScene("LevelLoading");
  } else {
    log::Error("goal selection serves no flow for mode {}", mode);
  }
}

// The arguments are only logged; GoToGame has already left both in the hand-off.
void GameModeController::SerialFixedThroughDice(int value, int mode2) {
  log::Info("goal {} of mode {}: opening the seating wheel", value, mode2);
  wheelOfSerialPanel->SetActive(true);
}

void GameModeController::ShowToast(const std::string& msg) { toast.Show(msg, Font()); }

void GameModeController::showInfBox() {
  infoPanel->SetActive(true);
  // Set on every opening, so the text follows the current font.
  infoText->SetFont(Font());
}

void GameModeController::closeInfBox() { infoPanel->SetActive(false); }

void GameModeController::Back2Menu() { LoadScene("Menu"); }

QV_REGISTER_CONTROLLER(GameModeController);

}  // namespace qv
