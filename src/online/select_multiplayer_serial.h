#pragma once
// The online seating wheel: the master client draws the number of steps and sends it; every
// device turns its own wheel by that many steps and so reads the same serials, which it writes
// as every player's number and score. The master's start imposes its language on the room
// and, once the loading bar is full, loads the match for everybody.
#include <array>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "services/net/client.h"
#include "ui/toast.h"

namespace qv {

class SelectMultiplayerSerial : public Controller {
 public:
  static constexpr const char* kView = "SelectMultiplayerSerial";

  int section = 4;
  float totalAngle = 90;
  std::array<int, 4> serials{1, 2, 3, 4};
  std::array<int, 4> finalAngles{};
  std::array<int, 4> final_serials{};
  std::array<int, 4> playerIndexes{};
  bool spinAllowed = true;
  float timeInterval = 0.002f;
  float currentAmount = 0;
  float speed = 40;
  bool startLoad = false;
  bool loadSent = false;

  Widget* roulette = nullptr;
  Widget* rouletteImage = nullptr;
  std::string englishRoulette = "wheel", banglaRoulette = "wheelBangla", unknown = "avatarUnknown";
  std::array<Widget*, 4> playerName{}, playerSerials{}, playerImg{};
  Widget* title = nullptr;
  Widget* waitAnimation = nullptr;
  Widget* startButton = nullptr;
  Widget* loadPRogress = nullptr;
  Widget* LoadImage = nullptr;
  Widget* TextIndicator = nullptr;
  Widget* TextLoading = nullptr;
  Widget* loadingText = nullptr;
  Widget* MsgPanel = nullptr;
  Widget* MsgText = nullptr;
  std::array<std::string, 2> myfonts{"en", "bn"};
  AudioClip rollSound;
  ui::Toast toast;

  void Describe(Binder& b) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void SpinButton();
  void GoBtn();
  void ShowInfo();
  void Back2Menu();

  void RPC_CallSerialsOfWheel(int rand);
  void RPC_LoadProgressBar(int newLang);

  // The wheel's angle, rounded to a whole degree, 0-359.
  int WheelAngle() const;

 private:
  Step Spin(int rand);
  void FinalSet();
  void ApplyLanguage();
  void ShowMessage(double t, const std::string& txt);
  void OnCall(const net::RemoteCall& call);
  net::Client* Net() const;

  net::Client::Registration rpc_;
};

}  // namespace qv
