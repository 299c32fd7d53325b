#include "shell/plugins/window/window_plugin.h"

#include <functional>
#include <map>

#include "config/app_config.h"

namespace tw::plugins {
namespace {

class WindowPlugin : public Plugin {
 public:
  using Handler = std::function<Json(WindowControl&)>;

  std::string name() const override { return "window"; }

  void setup(const AppContext& ctx, Host& host) override {
    host_ = &host;
    const WindowSettings& w = ctx.main_window();
    auto fixed = [this](const char* name, Json value) { commands_[name] = [value](WindowControl&) { return value; }; };
    fixed("is_decorated", w.decorations);
    fixed("is_resizable", w.resizable);
    fixed("is_maximizable", w.maximizable);
    fixed("is_minimizable", w.minimizable);
    fixed("is_closable", w.closable);
    fixed("is_always_on_top", w.always_on_top);
  }

  bool has_command(std::string_view c) const override { return commands_.find(c) != commands_.end(); }

  void invoke(Invocation call) override {
    if (call.args.contains("label") && call.args["label"].is_string() && call.args["label"] != "main")
      return call.reply->reject("window not found");
    WindowControl* w = host_ ? host_->window() : nullptr;
    if (!w) return call.reply->reject("window not found");
    call.reply->resolve(commands_.at(call.command)(*w));
  }

 private:
  static Json size(std::pair<int, int> s) { return {{"width", s.first}, {"height", s.second}}; }
  static Json position(std::pair<int, int> p) { return {{"x", p.first}, {"y", p.second}}; }

  Host* host_ = nullptr;
  std::map<std::string, Handler, std::less<>> commands_{
      {"start_dragging", [](WindowControl& w) { w.start_dragging(); return Json(nullptr); }},
      {"maximize", [](WindowControl& w) { w.maximize(); return Json(nullptr); }},
      {"unmaximize", [](WindowControl& w) { w.unmaximize(); return Json(nullptr); }},
      {"internal_toggle_maximize",
       [](WindowControl& w) {
         if (w.is_maximized())
           w.unmaximize();
         else
           w.maximize();
         return Json(nullptr);
       }},
      {"is_maximized", [](WindowControl& w) { return Json(w.is_maximized()); }},
      {"is_focused", [](WindowControl& w) { return Json(w.is_focused()); }},
      {"is_fullscreen", [](WindowControl& w) { return Json(w.is_fullscreen()); }},
      {"is_minimized", [](WindowControl& w) { return Json(w.is_minimized()); }},
      {"is_visible", [](WindowControl& w) { return Json(w.is_visible()); }},
      {"is_enabled", [](WindowControl&) { return Json(true); }},
      {"scale_factor", [](WindowControl& w) { return Json(w.scale_factor()); }},
      {"inner_size", [](WindowControl& w) { return size(w.inner_size()); }},
      {"outer_size", [](WindowControl& w) { return size(w.outer_size()); }},
      {"outer_position", [](WindowControl& w) { return position(w.outer_position()); }},
      {"title", [](WindowControl& w) { return Json(w.title()); }},
      {"get_all_windows", [](WindowControl&) { return Json::array({"main"}); }},
  };
};

}  // namespace

PluginPtr make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace tw::plugins
