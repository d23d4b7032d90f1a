#pragma once
// The two components on every card image: what a card can show, and the squeeze flip.
#include <string>
#include <vector>

#include "engine/controller.h"

namespace qv {

// The sprites one card can show.
class CardModel : public Controller {
 public:
  Widget* spriteImage = nullptr;   // the image on the same object
  std::vector<std::string> faces;  // seat card: 0 Thief, 1 Robber, 2 Police, 3 Master
  std::string cardBack;
  std::string cardWho;    // hidden identity
  std::string cardEmpty;
  int cardIndex = 0;
  // Localisation keys of the faces' names, comma-separated, drawn on the child text
  // "plate" while a face shows (the art leaves the name plate blank).
  std::string faceTextKeys;

  void Describe(Binder& b) override;
  void Awake() override;

  // The face sprite I, or the back when the scene gave fewer faces.
  const std::string& Face(int i) const;
  // Shows SPRITE, with the face's name on the plate when it is a named face.
  void ShowPicture(const std::string& sprite);
};

// Horizontal scale along a flip: CURVE holds values at equal steps over [0, 1],
// evaluated piecewise-linearly; outside [0, 1] the ends hold. An empty curve is 1.
float EvaluateCurve(const std::vector<float>& curve, float t);

class CardFlipper : public Controller {
 public:
  Widget* spriteImage = nullptr;
  CardModel* model = nullptr;
  std::vector<float> scaleCurve{1.0f, 0.0f, 1.0f};
  float duration = 0.5f;

  void Describe(Binder& b) override;
  void Awake() override;

  // Starts a flip; a flip already running on the card keeps running beside it.
  StepHandle FlipCard2(std::string startImg, std::string endImg);
  Step Flip2(std::string startImg, std::string endImg);
};

}  // namespace qv
