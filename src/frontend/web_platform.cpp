#include "frontend/web_platform.h"

#include <emscripten/emscripten.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine/layout.h"
#include "engine/log.h"
#include "engine/scene.h"

extern "C" void qv_web_keep_audio();

namespace qv::frontend::web {

namespace {
bool changed = false;
double lastSweep = 0;
Engine* probed = nullptr;
}  // namespace

SyncingStore::SyncingStore(std::unique_ptr<SettingsStore> inner) : inner_(std::move(inner)) {
  SetNotice(inner_->Notice());
}

void SyncingStore::SetInt(std::string_view key, int value) {
  inner_->SetInt(key, value);
  MarkChanged();
}

void SyncingStore::SetString(std::string_view key, std::string_view value) {
  inner_->SetString(key, value);
  MarkChanged();
}

void MarkChanged() { changed = true; }

void SaveIfChanged(double now) {
  // Other files of the folder (the reminders' database, screenshots) are caught by the sweep.
  if (!changed && now - lastSweep < 5) return;
  lastSweep = now;
  changed = false;
  EM_ASM({ Module.qvSave(); });
}

void PageHooks::OpenURL(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    log::Error("a link that is not a web address was not opened");
    return;
  }
  const int opened = EM_ASM_INT({ return window.open(UTF8ToString($0), '_blank', 'noopener,noreferrer') ? 1 : 0; }, url.c_str());
  // With noopener the browser returns no window even when it opened one; a blocked pop-up
  // shows in the browser's own bar.
  (void)opened;
}

bool PageHooks::SaveScreenshot(const std::string& path) {
  const bool ok = window_.SaveScreenshot(path);
  if (ok) MarkChanged();
  return ok;
}

void SetProbedEngine(Engine* e) {
  probed = e;
  qv_web_keep_audio();
}

void FirstFrameDrawn() {
  EM_ASM({ if (Module.qvFirstFrame === undefined) Module.qvFirstFrame = performance.now(); });
}

std::string PageParam(const std::string& name) {
  char* v = reinterpret_cast<char*>(EM_ASM_INT({
    const v = new URLSearchParams(location.search).get(UTF8ToString($0));
    return v === null ? 0 : stringToNewUTF8(v);
  }, name.c_str()));
  if (!v) return {};
  std::string out(v);
  free(v);
  return out;
}

}  // namespace qv::frontend::web

namespace {
// Whether the widget at PATH is there and shown, the canvas point at its centre and its text.
nlohmann::json DescribeWidget(qv::Scene& scene, const std::string& path) {
  nlohmann::json reply = nlohmann::json::object();
  qv::Widget* w = scene.FindWidget(path);
  reply["found"] = w != nullptr;
  if (!w) return reply;
  float cx = 0, cy = 0;
  qv::CanvasTransform(*w).Apply(w->rect.w / 2, w->rect.h / 2, cx, cy);
  reply["visible"] = w->ActiveInHierarchy();
  reply["x"] = cx;
  reply["y"] = cy;
  if (w->input) reply["text"] = w->input->text;
  else if (w->text) reply["text"] = w->text->text;
  return reply;
}
}  // namespace

// The page's tests read the screen through this: {"scene":NAME} and, with a widget path,
// whether it is shown and the canvas point at its centre ("widgets": a list of paths gives a
// list of those, read in the same frame); with a key, the stored value; with "use", the
// control to tap next.
extern "C" EMSCRIPTEN_KEEPALIVE const char* qv_probe(const char* request) {
  using nlohmann::json;
  static std::string out;
  json reply = json::object();
  auto* e = qv::frontend::web::probed;
  json req = json::parse(request ? request : "", nullptr, false);
  if (!e || !req.is_object()) {
    out = "{}";
    return out.c_str();
  }
  reply["scene"] = e->CurrentScene() ? e->CurrentScene()->Name() : "";
  // "set": {KEY: whole number or text, ...} writes the settings store before anything is read,
  // as the native driver's `set` does (a test's profile that is past its tutorials).
  if (req.contains("set") && req["set"].is_object()) {
    for (const auto& [key, v] : req["set"].items()) {
      if (v.is_number_integer() && v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX)
        e->Store().SetInt(key, static_cast<std::int32_t>(v.get<std::int64_t>()));
      else if (v.is_string())
        e->Store().SetString(key, v.get<std::string>());
      else
        reply["refused"].push_back(key);
    }
  }
  if (req.contains("widget") && req["widget"].is_string() && e->CurrentScene())
    reply.update(DescribeWidget(*e->CurrentScene(), req["widget"].get<std::string>()));
  if (req.contains("widgets") && req["widgets"].is_array() && e->CurrentScene()) {
    json list = json::array();
    for (const json& path : req["widgets"])
      list.push_back(path.is_string() ? DescribeWidget(*e->CurrentScene(), path.get<std::string>())
                                      : json{{"found", false}});
    reply["widgets"] = std::move(list);
  }
  // "use": operation names in order of preference; the first shown, usable button that runs
  // one of them (what a player looking for those controls would tap).
  if (req.contains("use") && req["use"].is_array() && e->CurrentScene()) {
    qv::Widget* best = nullptr;
    std::size_t rank = req["use"].size();
    qv::ForEachWidget(e->CurrentScene()->Root(), [&](qv::Widget& w) {
      if (!w.button || !w.ActiveInHierarchy() || !w.Interactable()) return;
      for (std::size_t i = 0; i < rank; ++i)
        if (req["use"][i].is_string() && req["use"][i].get<std::string>() == w.button->onClick) {
          rank = i;
          best = &w;
          break;
        }
    });
    if (best) {
      float cx = 0, cy = 0;
      qv::CanvasTransform(*best).Apply(best->rect.w / 2, best->rect.h / 2, cx, cy);
      reply["use"] = {{"path", best->Path()}, {"onClick", best->button->onClick}, {"x", cx}, {"y", cy}};
    }
  }
  if (req.contains("key") && req["key"].is_string()) {
    auto v = e->Store().Get(req["key"].get<std::string>());
    if (!v) reply["value"] = nullptr;
    else if (auto* i = std::get_if<int32_t>(&*v)) reply["value"] = *i;
    else reply["value"] = std::get<std::string>(*v);
  }
  out = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  return out.c_str();
}

// A page starts no programs: the desktop's helpers (xdg-open, notify-send) are never there.
// The page's hooks open links themselves and reminders stay in the game's own banner.
#include <cerrno>
#include <spawn.h>
extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]) {
  return ENOSYS;
}
