/*
 * Shows two localised texts, one of them on the menu label, and on GoToMenu leaves the room, drops
 * the connection and loads the menu scene.
 */
#include "online/seating_placeholder.h"

#include "engine/engine.h"
#include "online/lobby.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

void OnlineSeatingPlaceholder::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("placeholderText", placeholderText, Need::Text);
  b.Bind("menu", menu, Need::Text);
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

void OnlineSeatingPlaceholder::Awake() {
  // The returned index picks the font, so the stored language is applied before either text is
  // set.
  const int font = ApplyStoredLanguage(Store());
  ui::ApplyFont(*widget(), myfonts[font]);
  placeholderText->SetText(ui::L("smsPending"));
  menu->SetText(ui::L("raoMenu"));
}

void OnlineSeatingPlaceholder::GoToMenu() {
  if (auto* net = NetOf(engine())) {
    if (net->InRoom()) net->LeaveRoom(false);
    net->Disconnect();
  }
  LoadScene("Menu");
}

QV_REGISTER_CONTROLLER(OnlineSeatingPlaceholder);

}  // namespace qv
