#pragma once
// "ResultActivityOnline" until the online result screen is built: it says so and offers the
// way back to the menu, leaving the room and the server on the way.
#include <array>
#include <string>

#include "engine/controller.h"

namespace qv {

class ResultActivityOnlinePlaceholder : public Controller {
 public:
  std::array<std::string, 2> myfonts{"en", "bn"};
  Widget *placeholderText = nullptr, *menu = nullptr;

  void Describe(Binder& b) override;
  void Awake() override;
  void GoToMenu();
};

}  // namespace qv
