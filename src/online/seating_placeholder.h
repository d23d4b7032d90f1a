#pragma once
// "SelectMultiplayerSerial" until the online seating wheel is built: it says so and offers the
// way back to the menu, leaving the room and the server on the way.
#include <array>
#include <string>

#include "engine/controller.h"

namespace qv {

class OnlineSeatingPlaceholder : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  Widget *placeholderText = nullptr, *menu = nullptr;

  void Describe(Binder& b) override;
  void Awake() override;
  void GoToMenu();
};

}  // namespace qv
