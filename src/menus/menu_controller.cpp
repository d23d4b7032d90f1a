/*
 * Runs the menu screen: Describe ties widgets and operations to this object, Awake sets up the
 * toast, the language, the logo and the captions, and each operation then opens or closes a panel,
 * shows a toast, loads a scene or quits. What the player chose travels to the next scene in the
 * stored mode key and the online hand-off, so handlers write those before LoadScene. The panels
 * with translated text are filled when they open, in the font of the language stored at that
 * moment. The back key and the ExitNow operation lead to the same exit dialog.
 */
#include "menus/menu_controller.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "services/accounts/accounts.h"
#include "services/ads/rewarded_video.h"
#include "services/handoff/match_handoff.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"
#include "ui/text.h"

namespace qv {

using ui::L;

void MenuController::Describe(Binder& b) {
  b.Bind("GameLogo", GameLogo, Need::Image);
  b.BindSprite("banglaGameLogo", banglaGameLogo);
  b.BindSprite("englishGameLogo", englishGameLogo);
  b.BindFonts("myfonts", myfonts);
  b.Bind("played", played, Need::Text);
  b.Bind("playedText", playedText, Need::Text);
  b.Bind("LeaderBoardPanel", LeaderBoardPanel);
  b.Bind("messagePanel", messagePanel);
  b.Bind("messageText", messageText, Need::Text);
  b.Value("startTime", toast.startTime);
  b.Bind("exitPanel", exitPanel);
  b.Bind("exitLayoutText", exitLayoutText, Need::Text);
  b.Bind("exitLayoutYes", exitLayoutYes, Need::Text);
  b.Bind("exitLayoutNo", exitLayoutNo, Need::Text);
  b.Bind("createOrJoinRoomCanvas", createOrJoinRoomCanvas);
  b.Bind("roomTitle", roomTitle, Need::Text);
  b.Bind("createroomTitle", createroomTitle, Need::Text);
  b.Bind("joinroomTitle", joinroomTitle, Need::Text);
  b.Bind("roomCostText", roomCostText, Need::Text);
  b.Bind("multi", multi, Need::Text);
  // The bound name stays "friend"; the member needs the underscore because friend is a C++
  // keyword.
  b.Bind("friend", friend_, Need::Text);
  b.Bind("offline", offline, Need::Text);
  b.Bind("setting", setting, Need::Text);
  b.Bind("exitText", exitText, Need::Text);
  b.Bind("helpCaption", helpCaption, Need::Text);
  b.Bind("boardsCaption", boardsCaption, Need::Text);
  b.Bind("rateUsText", rateUsText, Need::Text);
  b.Bind("userNameText", userNameText, Need::Text);
  b.Bind("gpgs", gpgs, Need::Text);
  b.Bind("leaderboard", leaderboard, Need::Text);
  b.Bind("achievement", achievement, Need::Text);
  b.Bind("note_Text", note_Text, Need::Text);
  b.Bind("multi_Text", multi_Text, Need::Text);
  b.Bind("userName1", userName1, Need::Text);
  b.Bind("userName2", userName2, Need::Text);
  b.Bind("updateProPanel", updateProPanel);

  b.Op("GoToOffline", [this] { GoToOffline(); });
  b.Op("GoToQuick", [this] { GoToQuick(); });
  b.Op("GoToFriendsPlay", [this] { GoToFriendsPlay(); });
  b.Op("CreateRoomNow", [this] { CreateRoomNow(); });
  b.Op("JoinroomRoomNow", [this] { JoinroomRoomNow(); });
  b.Op("CloseCreateOrJoinRoomPanel", [this] { CloseCreateOrJoinRoomPanel(); });
  b.Op("GoForChestBoxOpen", [this] { GoForChestBoxOpen(); });
  b.Op("GoToGameSettings", [this] { GoToGameSettings(); });
  b.Op("ShowInfo", [this] { ShowInfo(); });
  b.Op("OpenLeaderBoardPanel", [this] { OpenLeaderBoardPanel(); });
  b.Op("CloseLeaderBoardPanel", [this] { CloseLeaderBoardPanel(); });
  b.Op("ShowLB", [this] { ShowLB(); });
  b.Op("ShowAM", [this] { ShowAM(); });
  b.Op("ExitNow", [this] { ExitNow(); });
  b.Op("ConfirmExit", [this] { ConfirmExit(); });
  b.Op("CloseExitPanel", [this] { CloseExitPanel(); });
}

void MenuController::Awake() {
  // The first controller to wake keeps the shared pointer; a second one alive at the same time
  // does not replace it.
  if (!instance) instance = this;
  toast.Attach(*this, messagePanel, messageText);
  // The stored language is applied before the L lookups below. The returned index picks both the
  // logo and the font: 1 gives the Bangla logo and myfonts[1], 0 gives the English logo and
  // myfonts[0].
  int font = ApplyStoredLanguage(Store());
  GameLogo->SetSprite(font == 1 ? banglaGameLogo : englishGameLogo);
  ui::ApplyFont(*widget(), myfonts[font], {userName1, userName2});
  // Set after the screen-wide font so that this widget ends up with myfonts[0] whatever the
  // language; OpenLeaderBoardPanel sets it again before writing the account name.
  gpgs->SetFont(myfonts[0]);
  multi->SetText(L("menuMulti"));
  friend_->SetText(L("menuFriends"));
  offline->SetText(L("menuOffline"));
  setting->SetText(L("menusettings"));
  exitText->SetText(L("ofpgExit"));
  // The help and boards icons alone did not say where they lead.
  helpCaption->SetText(L("htpHeaderText"));
  boardsCaption->SetText(L("menu_leaderboard"));
  rateUsText->SetText(L("menu_rate"));
  userNameText->SetText(L("menunickname"));
}

void MenuController::Start() {
  // Slot i shows the number stored under qor_online[i], or the default when nothing is stored, so
  // the widgets must be bound in the order of the keys.
  for (size_t i = 0; i < played.size(); ++i)
    played[i]->SetText(std::to_string(Store().GetInt(keys::qor_online[i], keys::qor_onlineDefault)));
  userName1->SetFont(myfonts[0]);
  userName2->SetFont(myfonts[0]);
}

void MenuController::Update() {
  // The device's back key asks before leaving the game; a video playing over the menu keeps it,
  // and with the profile editor open it closes the editor, whose card would cover the dialog.
  if (!engine().BackKeyDown() || exitPanel->ActiveSelf() || VideoPlaying()) return;
  // One press does one thing: without the return, the press that closes the editor would also open
  // the exit dialog. While that dialog is open, the test above ignores the key.
  if (updateProPanel->ActiveSelf()) {
    updateProPanel->SetActive(false);
    return;
  }
  ExitNow();
}

void MenuController::OnDestroy() {
  // Cleared only by the controller that owns it, so destroying a second one leaves the first one's
  // pointer in place.
  if (instance == this) instance = nullptr;
}

// Without a rewarded video service this is false, so the back key keeps working where there are no
// ads.
bool MenuController::VideoPlaying() {
  auto* video = engine().Service<ads::RewardedVideoAd>();
  return video && video->GetState() == ads::RewardedVideoAd::State::Showing;
}

// Reads the store on each call, so a language change is picked up. The result refers into myfonts
// and must not outlive the controller.
const std::string& MenuController::LangFont() const { return myfonts[StoredFontIndex(Store())]; }

void MenuController::GoToOffline() {
  Store().SetInt(keys::mode, keys::modeOffline);
  LoadScene("Game_Modes");
}

// The connection is tested first, then the coins; either failure shows its own toast and returns
// before the hand-off or the dialog is touched. CanAfford is only a question here, asked with the
// same price that the dialog then shows.
void MenuController::GoToQuick() {
  if (!engine().InternetReachable()) {
    ShowToast(L("internet_connection"));
    return;
  }
  if (!Wallet::Of(engine()).CanAfford(kRoomEntryCoins)) {
    ShowToast(ui::Fill(L("menuenoughcoin"), "{coins}", std::to_string(kRoomEntryCoins)));
    return;
  }
  // Cleared before the dialog opens, because CreateRoomNow and JoinroomRoomNow write only the mode
  // and isHost.
  HandoffOf(engine()).online.isFriendsPlay = false;
  createOrJoinRoomCanvas->SetActive(true);
  const auto& font = LangFont();
  for (auto [w, key] : {std::pair{roomTitle, "menuroomTitle"}, std::pair{createroomTitle, "menucreateRoomTitle"},
                        std::pair{joinroomTitle, "menujoinRoomTitle"}}) {
    w->SetText(L(key));
    w->SetFont(font);
  }
  // Said before any coin is taken: the lobby charges each try.
  roomCostText->SetText(ui::Fill(L("menu_roomcost"), "{coins}", std::to_string(kRoomEntryCoins)));
  roomCostText->SetFont(font);
}

void MenuController::GoToFriendsPlay() { ShowToast(L("menucomingsoon")); }

void MenuController::CreateRoomNow() {
  log::Info("Room is creating");
  Store().SetInt(keys::mode, keys::modeOnline);
  // Written before the scene change because the lobby reads it later. A host goes by way of
  // Game_Modes, while a joining player goes straight to GameLobby.
  HandoffOf(engine()).online.isHost = true;
  LoadScene("Game_Modes");
}

void MenuController::JoinroomRoomNow() {
  log::Info("Room join");
  Store().SetInt(keys::mode, keys::modeOnline);
  HandoffOf(engine()).online.isHost = false;
  LoadScene("GameLobby");
}

void MenuController::CloseCreateOrJoinRoomPanel() { createOrJoinRoomCanvas->SetActive(false); }
void MenuController::GoForChestBoxOpen() { LoadScene("ChestBox"); }
void MenuController::GoToGameSettings() { LoadScene("Settings"); }
void MenuController::ShowInfo() { LoadScene("howtoplay"); }

void MenuController::OpenLeaderBoardPanel() {
  LeaderBoardPanel->SetActive(true);
  const auto& font = LangFont();
  // Paired by position with the three playedText widgets: index 0 gets "menutmp", index 2 gets
  // "menulmp". The loop runs to the size of playedText, so a fourth widget needs a fourth caption
  // here.
  const char* captions[] = {"menutmp", "menusmp", "menulmp"};
  for (size_t i = 0; i < playedText.size(); ++i) {
    playedText[i]->SetText(L(captions[i]));
    playedText[i]->SetFont(font);
  }
  note_Text->SetText(L("gminfoNote") + "<color><size=12>" + L("menu_notes") + "</size></color>");
  note_Text->SetFont(font);
  gpgs->SetFont(myfonts[0]);
  auto& accounts = AccountsOf(engine());
  // The games account is dereferenced only after GamesSignedIn has said yes; otherwise a general
  // caption stands in for the name. It is asked at each opening, so a sign-in since the last one
  // shows up.
  gpgs->SetText(accounts.GamesSignedIn() ? accounts.games->DisplayName() : L("menu_gpgps"));
  leaderboard->SetText(L("menu_leaderboard"));
  leaderboard->SetFont(font);
  achievement->SetText(L("menu_achievements"));
  achievement->SetFont(font);
  multi_Text->SetText(L("menu_mmulti"));
  multi_Text->SetFont(font);
}

void MenuController::CloseLeaderBoardPanel() { LeaderBoardPanel->SetActive(false); }

void MenuController::ShowLB() {
  // GamesFor can return null, and then the press ends here without opening anything.
  if (auto* games = GamesFor(engine(), "leaderboards")) games->ShowLeaderboards();
}

void MenuController::ShowAM() {
  if (auto* games = GamesFor(engine(), "achievements")) games->ShowAchievements();
}

// Only asks; ConfirmExit is what quits. The active panel also makes Update ignore further back
// presses until CloseExitPanel hides it.
void MenuController::ExitNow() {
  exitPanel->SetActive(true);
  const auto& font = LangFont();
  for (auto [w, key] : {std::pair{exitLayoutText, "menuExitGameNow"}, std::pair{exitLayoutYes, "ofpgyes"},
                        std::pair{exitLayoutNo, "ofpgno"}}) {
    w->SetFont(font);
    w->SetText(L(key));
  }
}

void MenuController::ConfirmExit() { engine().Quit(); }
void MenuController::CloseExitPanel() { exitPanel->SetActive(false); }

void MenuController::ShowToast(const std::string& msg) { toast.Show(msg, LangFont()); }

QV_REGISTER_CONTROLLER(MenuController);

}  // namespace qv
