/*
 * Answers the page's queries and commands for the single window labelled "main". The constructor
 * registers a small handler per command through on_window, which puts the same label and window
 * check in front of each one. Handlers run only when a call arrives, so they can be registered
 * before setup has stored the host and the configured settings they read. Live state comes from
 * the host's WindowControl, while the fixed traits come from the settings copied in setup.
 */
#include "shell/plugins/window/window_plugin.h"

#include <functional>

#include "config/app_config.h"
#include "shell/common/errors.h"

namespace tw::plugins {
namespace {

class WindowPlugin : public Plugin {
 public:
  WindowPlugin() {
    on_window("start_dragging", [](WindowControl& w) { w.start_dragging(); return Json(nullptr); });
    on_window("maximize", [](WindowControl& w) { w.maximize(); return Json(nullptr); });
    on_window("unmaximize", [](WindowControl& w) { w.unmaximize(); return Json(nullptr); });
    // The state is read when the call runs: a maximised window is restored, any other is
    // maximised, so two calls in a row end where they began.
    on_window("internal_toggle_maximize", [](WindowControl& w) {
      if (w.is_maximized())
        w.unmaximize();
      else
        w.maximize();
      return Json(nullptr);
    });
    on_window("is_maximized", [](WindowControl& w) { return Json(w.is_maximized()); });
    on_window("is_focused", [](WindowControl& w) { return Json(w.is_focused()); });
    on_window("is_fullscreen", [](WindowControl& w) { return Json(w.is_fullscreen()); });
    on_window("is_minimized", [](WindowControl& w) { return Json(w.is_minimized()); });
    on_window("is_visible", [](WindowControl& w) { return Json(w.is_visible()); });
    // A constant: the window is not asked, though the call still fails when there is none.
    on_window("is_enabled", [](WindowControl&) { return Json(true); });
    on_window("scale_factor", [](WindowControl& w) { return Json(w.scale_factor()); });
    on_window("inner_size", [](WindowControl& w) { return size(w.inner_size()); });
    on_window("outer_size", [](WindowControl& w) { return size(w.outer_size()); });
    on_window("outer_position", [](WindowControl& w) { return position(w.outer_position()); });
    on_window("title", [](WindowControl& w) { return Json(w.title()); });
    on_window("get_all_windows", [](WindowControl&) { return Json::array({"main"}); });
    // What the configuration fixes.
    on_window("is_decorated", [this](WindowControl&) { return Json(settings_.decorations); });
    on_window("is_resizable", [this](WindowControl&) { return Json(settings_.resizable); });
    on_window("is_maximizable", [this](WindowControl&) { return Json(settings_.maximizable); });
    on_window("is_minimizable", [this](WindowControl&) { return Json(settings_.minimizable); });
    on_window("is_closable", [this](WindowControl&) { return Json(settings_.closable); });
    on_window("is_always_on_top", [this](WindowControl&) { return Json(settings_.always_on_top); });
  }

  std::string name() const override { return "window"; }
  // Until this has run, host_ is null and every command here answers window_not_found.
  void setup(const AppContext& ctx, Host& host) override {
    host_ = &host;
    settings_ = ctx.main_window();
  }

 private:
  static Json size(std::pair<int, int> s) { return {{"width", s.first}, {"height", s.second}}; }
  static Json position(std::pair<int, int> p) { return {{"x", p.first}, {"y", p.second}}; }

  // A missing or non-string label counts as "main"; only a different string is refused. The
  // handler captures this, so the plugin must outlive its registered commands.
  void on_window(const char* name, std::function<Json(WindowControl&)> fn) {
    declare(name, RunsOn::Main, [this, fn = std::move(fn)](Invocation& c) -> Result<Answer> {
      if (c.args.contains("label") && c.args["label"].is_string() && c.args["label"] != "main")
        return errors::window_not_found();
      // Fetched anew for each call and not kept, because the host may have no window at that
      // moment.
      WindowControl* w = host_ ? host_->window() : nullptr;
      if (!w) return errors::window_not_found();
      return fn(*w);
    });
  }

  Host* host_ = nullptr;
  WindowSettings settings_;
};

}  // namespace

PluginPtr make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace tw::plugins
