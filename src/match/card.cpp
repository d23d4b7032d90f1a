/*
 * Draws a card and animates its flip. Pictures are set through the model, which also writes a
 * face's localised name on the plate, while the flipper squeezes the widget along a curve and
 * swaps the picture halfway. Awake has to run before either is used, because it fetches the widget
 * they draw on.
 */
#include "match/card.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "settings/localisation.h"

namespace qv {

void CardModel::Describe(Binder& b) {
  b.BindSprites("faces", faces);
  b.BindSprite("cardBack", cardBack);
  b.BindSprite("cardWho", cardWho);
  b.BindSprite("cardEmpty", cardEmpty);
  b.Value("cardIndex", cardIndex);
  b.Value("faceTextKeys", faceTextKeys);
}

// Keys pair with faces by position, so an empty entry between commas leaves that face unnamed. A
// sprite that matches no named face, such as the back, hides the plate.
void CardModel::ShowPicture(const std::string& sprite) {
  spriteImage->SetSprite(sprite);
  Widget* plate = spriteImage->Child("plate");
  if (!plate) return;
  std::vector<std::string> keys;
  std::stringstream in(faceTextKeys);
  for (std::string k; std::getline(in, k, ',');) keys.push_back(k);
  for (size_t i = 0; i < faces.size() && i < keys.size(); ++i) {
    if (faces[i] == sprite && !keys[i].empty()) {
      plate->SetText(LocalisationSystem::GetLocalisedValue(keys[i]));
      plate->SetActive(true);
      return;
    }
  }
  plate->SetActive(false);
}

void CardModel::Awake() { spriteImage = widget(); }

const std::string& CardModel::Face(int i) const {
  if (i < 0 || i >= static_cast<int>(faces.size())) return cardBack;
  return faces[static_cast<size_t>(i)];
}

float EvaluateCurve(const std::vector<float>& curve, float t) {
  if (curve.empty()) return 1.0f;
  if (curve.size() == 1) return curve.front();
  const float clamped = std::clamp(t, 0.0f, 1.0f);
  const float pos = clamped * static_cast<float>(curve.size() - 1);
  // The cap keeps i + 1 inside the curve at t = 1: with {1, 0, 1} pos is 2, i becomes 1 and frac
  // 1, which gives the last value.
  const size_t i = std::min(static_cast<size_t>(pos), curve.size() - 2);
  const float frac = pos - static_cast<float>(i);
  return curve[i] + (curve[i + 1] - curve[i]) * frac;
}

void CardFlipper::Describe(Binder& b) {
  b.Value("scaleCurve", scaleCurve);
  b.Value("duration", duration);
}

void CardFlipper::Awake() {
  spriteImage = widget();
  model = widget()->Get<CardModel>();
}

StepHandle CardFlipper::FlipCard2(std::string startImg, std::string endImg) {
  return StartStep(Flip2(std::move(startImg), std::move(endImg)), "Flip2");
}

Step CardFlipper::Flip2(std::string startImg, std::string endImg) {
  auto show = [this](const std::string& img) {
    if (model)
      model->ShowPicture(img);
    else
      spriteImage->SetSprite(img);
  };
  show(startImg);
  const double length = duration > 0 ? duration : 0.5;
  // Progress in whole fixed steps, so 0.5 s at 0.02 s is exactly 25 steps.
  const double stepT = FixedDeltaTime() / length;
  double t = 0;
  while (t < 1.0 - 1e-9) {
    spriteImage->scaleX = EvaluateCurve(scaleCurve, static_cast<float>(t));
    spriteImage->Touch();
    t += stepT;
    // t already belongs to the next step here. With 25 steps of 0.04 it passes the middle at 0.52
    // while the card still has the width of 0.48, which is 0.04 on the default curve, so the swap
    // hardly shows.
    if (t >= 0.5 - 1e-9 && spriteImage->image->sprite != endImg) show(endImg);
    co_await FixedUpdate();
  }
  // The last step stops short of the curve's end; leave the card at its resting width.
  spriteImage->scaleX = EvaluateCurve(scaleCurve, 1.0f);
  spriteImage->Touch();
}

QV_REGISTER_CONTROLLER(CardModel);
QV_REGISTER_CONTROLLER(CardFlipper);

}  // namespace qv
