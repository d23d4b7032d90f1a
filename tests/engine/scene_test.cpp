// Scene loading, binding, lifecycle, copies and failures.
#include <gtest/gtest.h>

#include "demo_controllers.h"
#include "engine/engine.h"
#include <nlohmann/json.hpp>

namespace qv {
namespace {

// A fresh engine on the test assets loads named scenes, and the tests operate their widgets and
// read the results from the fields of the demo controller. LoadSceneNow makes a scene current at
// once, while LoadScene waits for the next Frame, so pointers taken from the current scene hold
// only until that swap. The controller is looked up through the current scene, so a scene has to
// be loaded first.
struct SceneTest : ::testing::Test {
  Engine engine{[] {
    EngineOptions o;
    o.assetsDir = QV_TEST_ASSETS;
    return o;
  }()};
  test::DemoController* demo() { return engine.CurrentScene()->Find<test::DemoController>(); }
};

TEST_F(SceneTest, BindsFieldsValuesAndOperations) {
  ASSERT_TRUE(engine.LoadSceneNow("Demo")) << engine.LastError();
  auto* d = demo();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title->Text(), "Hello");
  EXPECT_EQ(d->seat[1]->image->fillMethod, FillMethod::Radial);
  EXPECT_EQ(d->chime.name, "popMsg");
  EXPECT_FLOAT_EQ(d->speed, 2.5f);
  auto* scene = engine.CurrentScene();
  // The calls reach the controller directly: its fields are checked below without a Frame in
  // between.
  scene->Click(*scene->FindWidget("Count"));
  scene->Click(*scene->FindWidget("Canvas/Add"));
  scene->Toggle(*scene->FindWidget("Sound"), false);
  scene->EndEdit(*scene->FindWidget("Nick"), "Ana");
  EXPECT_EQ(d->presses, 1);
  EXPECT_EQ(d->added, 5);
  EXPECT_FALSE(d->sound);
  EXPECT_EQ(d->nick, "Ana");
}

TEST_F(SceneTest, PrefabsBringTheirWidgetsWithTheSceneKeysOnTop) {
  ASSERT_TRUE(engine.LoadSceneNow("Demo")) << engine.LastError();
  auto* badge = engine.CurrentScene()->FindWidget("badgeA");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->rect.w, 60);
  EXPECT_EQ(badge->image->sprite, "star");
  EXPECT_EQ(engine.CurrentScene()->FindWidget("badgeA/count")->Text(), "3");
}

TEST_F(SceneTest, LifecycleCallsInOrder) {
  ASSERT_TRUE(engine.LoadSceneNow("Demo"));
  auto* d = demo();
  EXPECT_EQ(d->awakes, 1);
  // Awake has run by the time the load returns, but start waits for a frame. Two frames then give
  // one start and two updates, so the first frame already updates as well.
  EXPECT_EQ(d->starts, 0);
  engine.Frame(0.1);
  engine.Frame(0.1);
  EXPECT_EQ(d->starts, 1);
  EXPECT_EQ(d->updates, 2);
  auto* comp = engine.CurrentScene()->FindWidget("Child")->Get<test::DemoComponent>();
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->enables, 1);
  engine.CurrentScene()->FindWidget("Child")->SetActive(false);
  engine.CurrentScene()->Root().SetActive(false);  // already off below: no second call
  EXPECT_EQ(comp->disables, 1);
  EXPECT_EQ(d->enabledState, false);
  engine.Frame(0.1);
  EXPECT_EQ(d->updates, 2) << "a disabled controller gets no frame calls";
}

TEST_F(SceneTest, CopiesAndDelayedDestroy) {
  ASSERT_TRUE(engine.LoadSceneNow("Demo"));
  auto* scene = engine.CurrentScene();
  auto* tmpl = scene->FindWidget("title");
  auto* copy = demo()->Instantiate(*tmpl);
  EXPECT_EQ(copy->Parent(), &scene->Root());
  EXPECT_EQ(copy->Text(), "Hello");
  copy->SetText("copy");
  EXPECT_EQ(tmpl->Text(), "Hello");
  // The copy keeps the name of its template, so the number of widgets called "title" tells whether
  // the copy still exists.
  EXPECT_EQ(scene->FindAll("title").size(), 2u);
  demo()->Destroy(copy, 2.0);
  // Nineteen frames of 0.1 s make 1.9 s, just short of the 2 s delay, so the copy must still be
  // there; the twentieth frame removes it.
  for (int i = 0; i < 19; ++i) engine.Frame(0.1);
  EXPECT_EQ(scene->FindAll("title").size(), 2u);
  engine.Frame(0.1);
  EXPECT_EQ(scene->FindAll("title").size(), 1u);
}

TEST_F(SceneTest, FailedLoadsNameTheProblemAndKeepTheCurrentScene) {
  ASSERT_TRUE(engine.LoadSceneNow("Demo"));
  auto* before = engine.CurrentScene();
  struct Case {
    const char* scene;
    const char* message;
  } cases[] = {
      {"Missing", "no such scene"},
      {"NotJson", "not valid JSON"},
      {"Broken", "needs widget \"panel\" for field panel"},
      {"BadOp", "calls operation Nothing"},
      {"DuplicateOp",
       "operation Press is declared by both controller DemoController on widget \"Canvas\" and controller "
       "DemoController on widget \"Canvas/Other\""},
      {"WrongTypeText", "widget Canvas/title: text.size must be a number, but is string"},
      {"WrongTypeValue",
       "controller DemoController on widget \"Canvas\": values.speed must be a number, but is string"},
      {"../Demo", "not a scene name"},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(engine.LoadScene(c.scene)) << c.scene;
    // Only part of the message is compared. It must belong to this load: a text left over from the
    // case before would lack this scene's name.
    EXPECT_NE(engine.LastError().find(c.message), std::string::npos) << engine.LastError();
    EXPECT_NE(engine.LastError().find(c.scene), std::string::npos) << "the message names the scene";
  }
  // A requested scene becomes current only in a frame, so without this one a failed load that had
  // still queued a scene would go unnoticed.
  engine.Frame(0.1);
  EXPECT_EQ(engine.CurrentScene(), before);
}

TEST_F(SceneTest, SceneSwapHappensAtTheNextFrameAndEmitsAnEvent) {
  std::vector<std::string> events;
  // Added before the first load, so the two events counted at the end are that load and the later
  // swap.
  engine.AddListener([&](const nlohmann::json& j) {
    if (j["event"] == "scene") events.push_back(j["name"]);
  });
  ASSERT_TRUE(engine.LoadSceneNow("Demo"));
  auto* first = engine.CurrentScene();
  ASSERT_TRUE(engine.LoadScene("Demo"));
  EXPECT_EQ(engine.CurrentScene(), first);
  engine.Frame(0.1);
  EXPECT_NE(engine.CurrentScene(), first);
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace qv
