#pragma once
// "howtoplay": one long page of rules that scrolls inside a window between the title bar and
// the bottom bar, with links to the maker's social page and web site.
#include <array>
#include <map>
#include <string>

#include "engine/controller.h"

namespace qv {

class HowToPlay : public Controller {
 public:
  std::array<std::string, 2> myfonts;
  Widget* viewport = nullptr;  // the visible window of the page
  Widget* content = nullptr;   // the page; its y offset is the scroll position
  std::map<std::string, Widget*, std::less<>> texts;  // headerText, cpyright, text11, ...
  std::string fbPageUrl = "https://social.qorvane.example/qorvane";
  std::string siteUrl = "https://qorvane.example";
  int gap = 14;       // between blocks of the page
  int pageStep = 360;  // what one tap on the scroll buttons moves

  void Describe(Binder& b) override;
  void Start() override;
  void Update() override;

  void GoToMenu();
  void OpenFbPage();
  void OpenSite();
  // Moves the page by DY pixels (positive: further down the page); the wheel and drags
  // of the front end come here too.
  void ScrollBy(int dy);
  float Scroll() const { return scroll_; }
  float MaxScroll() const;

  // The widget names of the page and the text each one gets, in page order.
  static const std::vector<std::string>& WidgetNames();
  static std::string TextFor(std::string_view widget);

 private:
  void AssignTexts();
  void Layout();
  float scroll_ = 0;
  float pageHeight_ = 0;
};

// Rough height of TEXT laid out WIDTH pixels wide at base size SIZE (rich-text tags honoured
// for size), so the page can stack its blocks without measuring fonts.
float EstimateTextHeight(std::string_view text, int size, float width);

}  // namespace qv
