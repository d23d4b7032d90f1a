#include "online/result_activity_online.h"

#include "engine/engine.h"
#include "services/net/room_service.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

void ResultActivityOnlinePlaceholder::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("placeholderText", placeholderText, Need::Text);
  b.Bind("menu", menu, Need::Text);
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

void ResultActivityOnlinePlaceholder::Awake() {
  const int font = ApplyStoredLanguage(Store());
  ui::ApplyFont(*widget(), myfonts[static_cast<size_t>(font)]);
  placeholderText->SetText(ui::L("raoPending"));
  menu->SetText(ui::L("raoMenu"));
}

void ResultActivityOnlinePlaceholder::GoToMenu() {
  if (auto* net = engine().Service<net::RoomClient>()) {
    if (net->InRoom()) net->LeaveRoom(false);
    net->Disconnect();
  }
  LoadScene("Menu");
}

QV_REGISTER_CONTROLLER(ResultActivityOnlinePlaceholder);

}  // namespace qv
