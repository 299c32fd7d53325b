#include "shell/bridge/core_groups.h"

#include <filesystem>
#include <functional>
#include <map>

#include "config/app_config.h"
#include "shell/plugins/window/window_plugin.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Handler = std::function<Json(const Json& args)>;

// A group whose commands answer at once from their arguments.
class TableGroup : public Plugin {
 public:
  TableGroup(std::string name, std::map<std::string, Handler, std::less<>> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string name() const override { return name_; }
  bool has_command(std::string_view c) const override { return commands_.find(c) != commands_.end(); }
  void invoke(Invocation call) override {
    try {
      call.reply->resolve(commands_.at(call.command)(call.args));
    } catch (const std::exception& e) {
      call.reply->reject(e.what());
    }
  }

 protected:
  std::string name_;
  std::map<std::string, Handler, std::less<>> commands_;
};

std::string text_arg(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_string()) throw std::runtime_error(std::string("missing argument ") + key);
  return args[key].get<std::string>();
}

std::vector<std::string> paths_arg(const Json& args) {
  if (!args.contains("paths") || !args["paths"].is_array()) throw std::runtime_error("missing argument paths");
  return args["paths"].get<std::vector<std::string>>();
}

std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class AppGroup : public TableGroup {
 public:
  AppGroup() : TableGroup("app", {}) {}
  void setup(const AppContext& ctx, Host&) override {
    const std::string version = ctx.config.version, name = ctx.config.product_name, id = ctx.config.identifier;
    commands_["version"] = [version](const Json&) { return Json(version); };
    commands_["name"] = [name](const Json&) { return Json(name); };
    commands_["identifier"] = [id](const Json&) { return Json(id); };
  }
};

PluginPtr path_group() {
  std::map<std::string, Handler, std::less<>> c;
  c["basename"] = [](const Json& a) {
    std::string base = fs::path(normal(text_arg(a, "path"))).filename().string();
    if (a.contains("ext") && a["ext"].is_string()) {
      std::string ext = a["ext"].get<std::string>();
      if (!ext.empty() && ext[0] != '.') ext = "." + ext;
      if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
    }
    return Json(base);
  };
  c["dirname"] = [](const Json& a) {
    fs::path p(normal(text_arg(a, "path")));
    if (!p.has_parent_path() || p == p.root_path()) throw std::runtime_error("Path has no parent");
    return Json(p.parent_path().string());
  };
  c["extname"] = [](const Json& a) {
    std::string ext = fs::path(normal(text_arg(a, "path"))).extension().string();
    if (ext.empty()) throw std::runtime_error("Path has no extension");
    return Json(ext.substr(1));
  };
  c["is_absolute"] = [](const Json& a) { return Json(fs::path(text_arg(a, "path")).is_absolute()); };
  c["join"] = [](const Json& a) {
    fs::path p;
    for (const auto& s : paths_arg(a)) p /= s;
    return Json(normal(p));
  };
  c["normalize"] = [](const Json& a) { return Json(normal(text_arg(a, "path"))); };
  c["resolve"] = [](const Json& a) {
    fs::path p = fs::current_path();
    for (const auto& s : paths_arg(a)) p /= s;
    return Json(normal(p));
  };
  return std::make_unique<TableGroup>("path", std::move(c));
}

class WebviewGroup : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  void setup(const AppContext&, Host& host) override { host_ = &host; }
  bool has_command(std::string_view c) const override {
    return c == "get_all_webviews" || c == "webview_position" || c == "webview_size";
  }
  void invoke(Invocation call) override {
    if (call.command == "get_all_webviews")
      return call.reply->resolve(Json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
    if (call.command == "webview_position") return call.reply->resolve({{"x", 0}, {"y", 0}});
    // The web view fills the window.
    WindowControl* w = host_ ? host_->window() : nullptr;
    if (!w) return call.reply->reject("window not found");
    auto [width, height] = w->inner_size();
    call.reply->resolve({{"width", width}, {"height", height}});
  }

 private:
  Host* host_ = nullptr;
};

}  // namespace

std::vector<PluginPtr> make_core_plugins() {
  std::vector<PluginPtr> out;
  out.push_back(plugins::make_window_plugin());
  out.push_back(std::make_unique<AppGroup>());
  out.push_back(path_group());
  out.push_back(std::make_unique<WebviewGroup>());
  return out;
}

}  // namespace tw
