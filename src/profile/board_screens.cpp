/*
 * Fills two screens with data the games service sends back later. Start applies the stored
 * language and font, puts placeholder texts on the widgets and asks for the service; the answer
 * comes to a callback that paints the rows or the achievement states. A callback can run after its
 * screen has gone, so it holds its own copy of the shared alive_ flag, which OnDestroy clears, and
 * tests it before touching the controller. A missing service or a failed request ends in the
 * offline text.
 */
#include "profile/board_screens.h"

#include <fmt/format.h>

#include "services/games/games_ids.h"
#include "services/games/games_module.h"
#include "settings/localisation.h"
#include "ui/text.h"

namespace qv {

namespace {
constexpr int kRows = 8;
constexpr Color kLockedIcon{255, 255, 255, 70};

void Back(Controller& c) {
  if (c.engine().BackKeyDown()) c.LoadScene("Menu");
}
}  // namespace

// ---- GamesLeaderboard ----------------------------------------------------------------------

void GamesLeaderboard::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("title", title, Need::Text);
  b.Bind("status", status, Need::Text);
  b.Bind("content", content);
  b.Bind("rowTemplate", rowTemplate);
  b.Bind("meRow", meRow);
  b.Bind("tab", tab, Need::Button);
  b.BindSprite("rowSprite", rowSprite);
  b.BindSprite("myRowSprite", myRowSprite);
  b.OpInt("ShowBoard", [this](int i) { ShowBoard(i); });
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

void GamesLeaderboard::Start() {
  const int lang = ApplyStoredLanguage(Store());
  // Language 1 is Bangla. The same number picks the font, so myfonts needs one entry for each
  // language.
  bangla_ = lang == 1;
  const auto& font = myfonts[lang];
  ui::ApplyFont(scene().Root(), font);
  title->SetText(ui::L("menu_leaderboard"));
  for (int i = 0; i < 4; ++i) {
    Widget* caption = tab[i]->Child("label");
    if (caption) caption->SetText(ui::L("gsBoard" + std::to_string(i)));
  }
  // The template stays as a hidden pattern: ShowBoard copies it and switches each copy on.
  rowTemplate->SetActive(false);
  ShowBoard(0);
}

void GamesLeaderboard::Update() { Back(*this); }

// Writes one line into a row's children, for list rows and meRow alike; a child the row lacks is
// skipped. The player's own row gets the other sprite, white text and a translated suffix in
// brackets after the name.
void GamesLeaderboard::Fill(Widget* row, std::int64_t rank, const std::string& name, std::int64_t score, bool mine) {
  row->SetSprite(mine ? myRowSprite : rowSprite);
  const Color color = mine ? Color{255, 255, 255, 255} : Color{0x2D, 0x2A, 0x26, 255};
  const std::pair<const char*, std::string> parts[] = {
      {"rank", ui::Grouped(rank, bangla_)},
      {"name", mine ? name + " (" + ui::L("gsYou") + ")" : name},
      {"score", ui::Grouped(score, bangla_)}};
  for (auto& [child, value] : parts) {
    if (Widget* t = row->Child(child)) {
      t->SetText(value);
      if (t->text) t->text->color = color;
      // Names are typed in any script: the English font with its own fallbacks.
      if (std::string(child) == "name") t->SetFont(myfonts[0]);
      t->Touch();
    }
  }
}

void GamesLeaderboard::ShowBoard(int i) {
  // The index also arrives from the bound ShowBoard operation, and tab has four entries, so any
  // other number is refused before board changes.
  if (i < 0 || i >= 4) return;
  board = i;
  for (int t = 0; t < 4; ++t) tab[t]->SetSprite(t == i ? "buttonPrimary" : "buttonSecondary");
  // Old rows go before the request is made, so the loading text does not stand over another
  // board's scores. meRow is a fixed widget, so it is hidden rather than destroyed.
  for (Widget* r : rows_) Destroy(r);
  rows_.clear();
  meRow->SetActive(false);
  status->SetActive(true);
  status->SetText(ui::L("gsLoading"));
  auto* games = games::GamesOf(engine());
  if (!games) {
    status->SetText(ui::L("gsOffline"));
    return;
  }
  // Answers may arrive out of order. Start asks for board 0 as request 1; if board 2 is then
  // chosen, request_ becomes 2, and a late answer for board 0 finds 1 against 2 and is dropped.
  const int request = ++request_;
  games->LoadScores(games::kLeaderboards[i], kRows,
                    [this, alive = alive_, request, games](bool ok, const std::vector<games::ScoreRow>& top,
                                                   const std::optional<games::ScoreRow>& me) {
                      if (!*alive || request != request_) return;  // gone, or another board asked for since
                      if (!ok) return status->SetText(ui::L("gsOffline"));
                      status->SetActive(top.empty());
                      if (top.empty()) status->SetText(ui::L("gsEmpty"));
                      // Rows are one template height plus a gap of 6 apart: with a height of 50
                      // and the template at y 100, they land at 100, 156 and 212.
                      const float h = rowTemplate->rect.h + 6;
                      bool meShown = false;
                      for (std::size_t k = 0; k < top.size(); ++k) {
                        Widget* row = Instantiate(*rowTemplate, content);
                        row->SetActive(true);
                        row->name = "row" + std::to_string(k);
                        row->rect.y = rowTemplate->rect.y + h * static_cast<float>(k);
                        const bool mine = games->Authenticated() && top[k].player == games->PlayerId();
                        meShown = meShown || mine;
                        Fill(row, top[k].rank, top[k].name, top[k].score, mine);
                        rows_.push_back(row);
                      }
                      // Below the top rows, the player's own place when it is not among them.
                      if (me && !meShown) {
                        meRow->SetActive(true);
                        Fill(meRow, me->rank, me->name, me->score, true);
                      } else if (!games->Authenticated() && !top.empty()) {
                        // Signed out with scores on show: the status line hidden above comes back
                        // as a sign-in hint.
                        status->SetActive(true);
                        status->SetText(ui::L("gsSignIn"));
                      }
                    });
}

void GamesLeaderboard::GoToMenu() { LoadScene("Menu"); }

// ---- GamesAchievements ---------------------------------------------------------------------

void GamesAchievements::Describe(Binder& b) {
  b.BindFonts("myfonts", myfonts);
  b.Bind("title", title, Need::Text);
  b.Bind("status", status, Need::Text);
  b.Bind("achievement", achievement);
  b.Op("GoToMenu", [this] { GoToMenu(); });
}

// All ten are painted as locked first, so the answer only has to change those reported as
// unlocked, and the list is complete even without a service or a sign-in.
void GamesAchievements::Start() {
  const auto& font = myfonts[ApplyStoredLanguage(Store())];
  ui::ApplyFont(scene().Root(), font);
  title->SetText(ui::L("menu_achievements"));
  for (int i = 0; i < 10; ++i) {
    if (Widget* n = achievement[i]->Child("name")) n->SetText(ui::L("gsAch" + std::to_string(i)));
    if (Widget* s = achievement[i]->Child("state")) s->SetText(ui::L("gsLocked"));
    // A locked one keeps its icon, faded, so the names stay in one column.
    if (Widget* icon = achievement[i]->Child("icon"); icon && icon->image) {
      icon->image->color = kLockedIcon;
      icon->Touch();
    }
  }
  status->SetText(ui::L("gsLoading"));
  auto* games = games::GamesOf(engine());
  if (!games || !games->Authenticated()) {
    status->SetText(ui::L(games ? "gsSignIn" : "gsOffline"));
    return;
  }
  games->LoadAchievements([this, alive = alive_](bool ok, const std::vector<games::AchievementState>& rows) {
    if (!*alive) return;
    if (!ok) return status->SetText(ui::L("gsOffline"));
    status->SetActive(false);
    for (auto& a : rows) {
      if (!a.unlocked) continue;
      for (int i = 0; i < 10; ++i) {
        // The position in kAchievements is also the widget's index and the number in its gsAch
        // text, so all three must keep one order. An id that is not in the table changes nothing.
        if (games::kAchievements[i] != a.id) continue;
        if (Widget* s = achievement[i]->Child("state")) s->SetText(ui::L("gsUnlocked"));
        if (Widget* icon = achievement[i]->Child("icon"); icon && icon->image) {
          icon->image->color = Color{};
          icon->Touch();
        }
        achievement[i]->SetSprite("panelDark");
        for (const char* part : {"name", "state"})
          if (Widget* t = achievement[i]->Child(part); t && t->text) {
            t->text->color = Color{255, 255, 255, 255};
            t->Touch();
          }
      }
    }
  });
}

void GamesAchievements::Update() { Back(*this); }
void GamesAchievements::GoToMenu() { LoadScene("Menu"); }

QV_REGISTER_CONTROLLER(GamesLeaderboard);
QV_REGISTER_CONTROLLER(GamesAchievements);

}  // namespace qv
