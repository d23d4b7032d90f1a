/*
 * Turns the wheel on every device by a step count that the master client draws, then reads each
 * seat's serial from the angle where it stops. Buttons do not change the wheel or the loading bar
 * directly: SpinButton and GoBtn send a call to all, OnCall checks sender and argument, and the
 * RPC methods do the work on each device, the master's included. Spin runs over many frames and
 * ends in FinalSet, which hands out names, pictures and serials. RPC_LoadProgressBar sets
 * startLoad, after which Update fills the bar and the master loads the match.
 */
#include "online/select_multiplayer_serial.h"

#include <cfenv>
#include <cmath>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/online_seats.h"
#include "services/net/room_service.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {
using ui::L;
// For array subscripts; a negative index would become a huge one, so callers rule it out first.
size_t U(int i) { return static_cast<size_t>(i); }

// Half to the even neighbour, as the wheel's slow-down thresholds round.
int RoundHalfEven(double v) {
  // nearbyint follows the current rounding mode, so the mode is set for this one call and then put
  // back for the rest of the program. 2.5 gives 2 and 3.5 gives 4.
  const int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(old);
  return static_cast<int>(r);
}
}  // namespace

void SelectMultiplayerSerial::Describe(Binder& b) {
  b.Bind("roulette", roulette);
  b.Bind("rouletteImage", rouletteImage, Need::Image);
  b.BindSprite("englishRoulette", englishRoulette);
  b.BindSprite("banglaRoulette", banglaRoulette);
  b.BindSprite("unknown", unknown);
  b.Bind("playerName", playerName, Need::Text);
  b.Bind("playerSerials", playerSerials, Need::Text);
  b.Bind("playerImg", playerImg, Need::Image);
  b.Bind("title", title, Need::Text);
  b.Bind("waitAnimation", waitAnimation);
  b.Bind("startButton", startButton, Need::Button);
  b.Bind("loadPRogress", loadPRogress);
  b.Bind("LoadImage", LoadImage, Need::Image);
  b.Bind("TextIndicator", TextIndicator, Need::Text);
  b.Bind("TextLoading", TextLoading);
  b.Bind("loadingText", loadingText, Need::Text);
  b.Bind("MsgPanel", MsgPanel);
  b.Bind("MsgText", MsgText, Need::Text);
  b.BindFonts("myfonts", myfonts);
  b.Bind("rollSound", rollSound);
  b.Value("speed", speed);
  b.Op("SpinButton", [this] { SpinButton(); });
  b.Op("GoBtn", [this] { GoBtn(); });
  b.Op("ShowInfo", [this] { ShowInfo(); });
  b.Op("Back2Menu", [this] { Back2Menu(); });
}

net::Client* SelectMultiplayerSerial::Net() const { return engine().Service<net::RoomClient>(); }

void SelectMultiplayerSerial::ApplyLanguage() {
  ApplyStoredLanguage(Store());
  const bool bangla = StoredFontIndex(Store()) != 0;
  rouletteImage->SetSprite(bangla ? banglaRoulette : englishRoulette);
  // The four name labels are handed over separately, because Start and FinalSet give them
  // myfonts[0] whatever the language.
  ui::ApplyFont(scene().Root(), myfonts[bangla ? 1 : 0], {playerName[0], playerName[1], playerName[2], playerName[3]});
}

void SelectMultiplayerSerial::Awake() {
  startLoad = false;
  toast.Attach(*this, MsgPanel, MsgText);
  ApplyLanguage();
  if (auto* net = Net())
    rpc_ = net->RegisterReceiver("SelectMultiplayerSerial", kView, [this](const net::RemoteCall& c) { OnCall(c); });
}

void SelectMultiplayerSerial::Start() {
  serials = {1, 2, 3, 4};
  totalAngle = 360.0f / static_cast<float>(section);
  spinAllowed = true;
  for (auto* w : playerName) w->SetFont(myfonts[0]);
  auto* net = Net();
  // Without a client the list stays empty and the loop below leaves the seats as they are.
  const auto players = net ? online::PlayersInNextOrder(*net) : std::vector<net::Player>{};
  for (size_t i = 0; i < players.size() && i < 4; ++i) {
    playerName[i]->SetText("?????");
    playerImg[i]->SetSprite(unknown);
    playerSerials[i]->SetText("?");
  }
  const bool master = net && net->IsMasterClient();
  title->SetText(L(master ? "smsTitle2" : "smsTitle1"));
  waitAnimation->SetActive(!master);
}

void SelectMultiplayerSerial::OnCall(const net::RemoteCall& c) {
  auto* net = Net();
  // Only the master client spins and starts the loading; a call from anybody else is forged.
  if (!net || c.sender.ActorNumber() != net->CurrentRoom().MasterClientId()) {
    log::Error("SelectMultiplayerSerial: {} from player {}, who is not the master client; ignored", c.method,
               c.sender.ActorNumber());
    return;
  }
  // Both calls carry exactly one 32-bit integer. Anything else stops here, since std::get below
  // would throw on another type.
  if (c.args.size() != 1 || !std::holds_alternative<std::int32_t>(c.args[0])) {
    log::Error("SelectMultiplayerSerial: {} with arguments of the wrong kind; ignored", c.method);
    return;
  }
  const int v = std::get<std::int32_t>(c.args[0]);
  if (c.method == "RPC_CallSerialsOfWheel")
    RPC_CallSerialsOfWheel(v);
  else if (c.method == "RPC_LoadProgressBar")
    RPC_LoadProgressBar(v);
  else
    log::Error("SelectMultiplayerSerial: unknown call {}; ignored", c.method);
}

void SelectMultiplayerSerial::SpinButton() {
  auto* net = Net();
  if (!net || !net->IsMasterClient() || !spinAllowed) return;
  // Receivers accept 200 to 249, so these bounds and the check in RPC_CallSerialsOfWheel have to
  // change together.
  const int rand = Rand().Range(200, 250);
  net->Rpc(kView, "RPC_CallSerialsOfWheel", net::RpcTarget::All, {rand});
}

void SelectMultiplayerSerial::RPC_CallSerialsOfWheel(int rand) {
  // Every device repeats the range and one-spin checks for itself, as the wheels agree only if
  // each makes the same single spin.
  if (!spinAllowed || rand < 200 || rand > 249) {
    log::Error("SelectMultiplayerSerial: a spin of {} steps while {}; ignored", rand,
               spinAllowed ? "steps must be 200-249" : "the wheel has spun");
    return;
  }
  log::Info("Random value: {}", rand);
  if (ui::SoundOn(Store()) && rollSound.Valid()) {
    Source().clip = rollSound;
    Source().Play();
  }
  StartStep(Spin(rand), "Spin");
}

int SelectMultiplayerSerial::WheelAngle() const {
  // Rounding comes before the remainder, so 359.6 becomes 360 and then 0. The remainder keeps its
  // sign in C++, hence the correction: -90 becomes 270.
  long a = std::lround(roulette->rotation) % 360;
  return static_cast<int>(a < 0 ? a + 360 : a);
}

Step SelectMultiplayerSerial::Spin(int rand) {
  // Cleared before the first wait and not set again by the spin, so a second call is refused both
  // during the spin and after it.
  spinAllowed = false;
  timeInterval = 0.002f;
  auto turn = [this](float deg) {
    roulette->rotation = std::fmod(roulette->rotation + deg, 360.0f);
    roulette->Touch();
  };
  // The step numbers after which the wheel slows down. With 206 steps, 154.5 rounds to 154 and
  // 185.4 to 185: the pause is 0.002 s up to step 154, 0.05 s up to 185 and 0.1 s from there on.
  const int slow = RoundHalfEven(rand * 0.75), slower = RoundHalfEven(rand * 0.9);
  for (int i = 0; i < rand; ++i) {
    // Half a section, 45 degrees with four sections, so an odd number of steps stops between two
    // sections.
    turn(totalAngle * 0.5f);
    if (i > slow) timeInterval = 0.05f;
    if (i > slower) timeInterval = 0.1f;
    co_await Wait(timeInterval);
  }
  // Moves a wheel that stopped on a half section on to the next full one, because the serial
  // lookup below matches exact multiples of 90. From angle 0, 201 steps end at 45, and this turn
  // makes it 90.
  if (WheelAngle() % static_cast<int>(totalAngle) != 0) turn(totalAngle * 0.5f);
  finalAngles[0] = WheelAngle();
  // The other three places follow in quarter turns, wrapping at the full circle: a first angle of
  // 90 gives 180, 270 and then 360, which becomes 0.
  for (size_t k = 1; k < 4; ++k) {
    finalAngles[k] = finalAngles[k - 1] + 90;
    if (finalAngles[k] >= 271) finalAngles[k] = 0;
  }
  log::Info("Upper Angle: {} right Angle: {} Upper Angle: {} Upper Angle: {}", finalAngles[0], finalAngles[1],
            finalAngles[2], finalAngles[3]);
  // An angle of j times 90 selects serials[j]. The angles 90, 180, 270 and 0 therefore give the
  // serials 2, 3, 4 and 1.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j)
      if (static_cast<int>(totalAngle) * static_cast<int>(j) == finalAngles[i]) {
        final_serials[i] = serials[j];
        playerSerials[i]->SetText(std::to_string(final_serials[i]));
        log::Info("{}*", final_serials[i]);
      }
  for (int s : final_serials) log::Info("_{}", s);
  auto* net = Net();
  if (net && net->IsMasterClient()) startButton->SetActive(true);
  // Reads final_serials, so it has to come after the lookup has filled them.
  FinalSet();
  if (ui::SoundOn(Store()) && Source().IsPlaying()) Source().Stop();
}

void SelectMultiplayerSerial::FinalSet() {
  auto* net = Net();
  if (!net) return;
  const auto players = online::PlayersInNextOrder(*net);
  // Places without a player keep the id 0.
  std::array<int, 4> ids{};
  for (size_t i = 0; i < players.size() && i < 4; ++i) ids[i] = players[i].ActorNumber();
  playerIndexes = online::SeatsAsIntegers(ids);
  const auto avatars = engine().Res().SpriteSet("avatar");
  for (const net::Player& p : players) {
    int seat = -1;
    for (int i = 0; i < 4; ++i)
      if (playerIndexes[U(i)] == p.ActorNumber()) seat = i;
    // A player whose number is not in the seat table gets no texts and no serial.
    if (seat < 0) continue;
    playerName[U(seat)]->SetText(p.NickName());
    playerName[U(seat)]->SetFont(myfonts[0]);
    // A missing property, or one of another type, falls back to picture 0; an index outside the
    // set leaves the picture unchanged.
    int a = 0;
    if (auto v = p.Property("PlayerImgPro"); v && std::holds_alternative<std::int32_t>(*v)) a = std::get<std::int32_t>(*v);
    if (a >= 0 && U(a) < avatars.size()) playerImg[U(seat)]->SetSprite(avatars[U(a)]);
    playerSerials[U(seat)]->SetText(std::to_string(final_serials[U(seat)]));
    p.SetPlayerNumber(final_serials[U(seat)]);
    p.SetScore(final_serials[U(seat)]);
  }
  log::Info("After Assign:");
  for (int s : final_serials) log::Info("_{}", s);
}

void SelectMultiplayerSerial::GoBtn() {
  auto* net = Net();
  if (!net || !net->IsMasterClient()) return;
  net->Rpc(kView, "RPC_LoadProgressBar", net::RpcTarget::All, {Store().GetInt(keys::langsys, keys::langsysDefault)});
}

void SelectMultiplayerSerial::RPC_LoadProgressBar(int newLang) {
  if (newLang != keys::langsysEnglish && newLang != keys::langsysBangla) {
    log::Error("SelectMultiplayerSerial: language {} is none of ours; ignored", newLang);
    return;
  }
  loadPRogress->SetActive(true);
  // Stored before ApplyLanguage, which reads the language back from the store.
  Store().SetInt(keys::langsys, newLang);
  ApplyLanguage();
  for (auto* w : playerName) w->SetText("...");
  ShowMessage(2, L("languagechange"));
  const std::string& font = myfonts[StoredFontIndex(Store()) != 0 ? 1 : 0];
  TextIndicator->SetFont(font);
  loadingText->SetFont(font);
  loadingText->SetText(L("mgpleasewait"));
  startLoad = true;
}

void SelectMultiplayerSerial::Update() {
  if (engine().BackKeyDown()) {  // the device's back key is the back button
    Back2Menu();
    return;
  }
  if (!startLoad) return;
  if (currentAmount < 100) {
    // Per second, not per frame: at the default speed of 40 the bar is full after 2.5 seconds.
    currentAmount += speed * static_cast<float>(DeltaTime());
    TextIndicator->SetText(std::to_string(static_cast<int>(currentAmount)) + L("smsPercent"));
    TextLoading->SetActive(true);
  } else {
    TextLoading->SetActive(false);
    TextIndicator->SetText(L("smsDone"));
    auto* net = Net();
    // This branch runs in each frame once the bar is full, so loadSent keeps the load to one
    // request. A device that becomes master while waiting still has its own flag unset and sends
    // it.
    if (net && net->IsMasterClient() && !loadSent) {
      loadSent = true;
      net->LoadLevel("MultiplayerGamePlay");
    }
  }
  LoadImage->SetFill(currentAmount / 100.0f);
}

void SelectMultiplayerSerial::ShowInfo() { ShowMessage(2.5, L("smsToast")); }

// Out of the room and off the server first: a member left in the room would be taken back
// to the match by the master's next scene load.
void SelectMultiplayerSerial::Back2Menu() {
  if (auto* net = Net()) {
    if (net->InRoom()) net->LeaveRoom(false);
    net->Disconnect();
  }
  LoadScene("Menu");
}

void SelectMultiplayerSerial::ShowMessage(double t, const std::string& txt) {
  ApplyLanguage();
  toast.Show(txt, myfonts[StoredFontIndex(Store()) != 0 ? 1 : 0], t);
}

QV_REGISTER_CONTROLLER(SelectMultiplayerSerial);

}  // namespace qv
