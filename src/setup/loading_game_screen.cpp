/*
 * Fills a gauge over time and then loads the scene named by the route in the hand-off. The
 * progress is a timer driven by speed and frame time, not a measure of work done. The screen
 * before it must therefore set comefrom before it loads this one.
 */
#include "setup/loading_game_screen.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "settings/localisation.h"
#include "services/handoff/match_handoff.h"
#include "ui/text.h"

namespace qv {

std::string_view LoadingGameScreen::SceneFor(int comefrom) {
  switch (comefrom) {
    case 0: return "OfflineSingleGamePlay";
    case 1: return "OfflineGamePlay";
    case 2: return "GameLobby";
    default: return {};
  }
}

void LoadingGameScreen::Describe(Binder& b) {
  b.Bind("LoadImage", LoadImage, Need::Image);
  b.Bind("TextIndicator", TextIndicator, Need::Text);
  b.Bind("TextLoading", TextLoading);
  b.Bind("loadingText", loadingText, Need::Text);
  b.Bind("titltText", titltText, Need::Text);
  b.Bind("logo", logo, Need::Image);
  b.BindSprite("englishLogo", englishLogo);
  b.BindSprite("banglaLogo", banglaLogo);
  b.Value("speed", speed);
  b.BindFonts("myfonts", myfonts);
}

void LoadingGameScreen::Awake() {
  // The result is 0 or 1, so it can index the two fonts directly.
  int font = ApplyStoredLanguage(Store());
  ui::ApplyFont(*widget(), myfonts[font]);
  logo->SetSprite(font == 1 ? banglaLogo : englishLogo);
  loadingText->SetText(ui::L("lgspw"));
  titltText->SetText(ui::L("title"));
}

void LoadingGameScreen::Update() {
  if (currentAmount < 100) {
    // Speed is in percent per second: at 50 the gauge fills in two seconds.
    currentAmount += speed * static_cast<float>(DeltaTime());
    // The last frame can overshoot; the gauge never reads more than full.
    TextIndicator->SetText(std::to_string(static_cast<int>(std::min(currentAmount, 100.0f))) + "%");
    TextLoading->SetActive(true);
  } else {
    TextLoading->SetActive(false);
    TextIndicator->SetText(ui::L("lgmdone"));
    if (!requested_) {
      // Update keeps running after the gauge is full, so the flag limits this to one request. It
      // is set even for an unknown route, which is thus logged once.
      requested_ = true;
      const int route = HandoffOf(engine()).next.comefrom;
      auto next = SceneFor(route);
      if (next.empty())
        log::Error("the loading screen has nowhere to go for route {}", route);
      else
        LoadScene(next);
    }
  }
  // An overshoot to 103 still gives a fill of 1.
  LoadImage->SetFill(std::clamp(currentAmount / 100.0f, 0.0f, 1.0f));
}

QV_REGISTER_CONTROLLER(LoadingGameScreen);

}  // namespace qv
