/*
 * Records what the engine does to a controller in plain fields that a test can read. Describe ties
 * widgets, a clip, a number and named operations to those fields, and Ticker leaves its trace in
 * log.
 */
#pragma once
// Small controllers for the engine's own tests.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"

namespace qv::test {

class DemoComponent : public Controller {
 public:
  int enables = 0, disables = 0;
  void OnEnable() override { ++enables; }
  void OnDisable() override { ++disables; }
};

class DemoController : public Controller {
 public:
  Widget* title = nullptr;
  Widget* panel = nullptr;
  std::array<Widget*, 2> seat{};
  AudioClip chime;
  float speed = 1;
  int presses = 0, added = 0, updates = 0, starts = 0, awakes = 0;
  bool sound = true;
  std::string nick;
  std::vector<std::string> log;
  Signal<> pressed;  // each tap of a Press button

  void Describe(Binder& b) override {
    b.Bind("title", title, Need::Text);
    b.Bind("panel", panel);
    b.Bind("seat", seat, Need::Image);
    b.Bind("chime", chime);
    b.Value("speed", speed);
    b.Op("Press", [this] {
      // Counted before the signal goes out, so a listener already sees the new number.
      ++presses;
      pressed.Emit();
    });
    b.OpInt("AddN", [this](int n) { added += n; });
    b.OpBool("SoundChanged", [this](bool on) { sound = on; });
    b.OpString("NickDone", [this](const std::string& s) { nick = s; });
  }
  void Awake() override { ++awakes; }
  void Start() override { ++starts; }
  void Update() override { ++updates; }

  Step Ticker(double every, int times) {
    for (int i = 0; i < times; ++i) {
      // The wait comes first: Ticker(0.5, 2) logs tick0 after half a second and tick1 after
      // another.
      co_await Wait(every);
      log.push_back("tick" + std::to_string(i));
    }
  }
};

}  // namespace qv::test
