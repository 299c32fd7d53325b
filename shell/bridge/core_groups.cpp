/*
 * Answers the shell's own commands: application facts, path handling, the one web view and event
 * listening. Each group fills its command table in its constructor; setup, where a group has one,
 * later supplies what the handlers read when called. Handlers that use such state hold the group's
 * address, so a group must not be moved. Of these groups, the event group alone keeps state that
 * page calls change.
 */
#include "shell/bridge/core_groups.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <map>
#include <set>

#include "config/app_config.h"
#include "shell/common/errors.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Pure = std::function<Result<Json>(const Json& args)>;

// A group whose commands answer at once from their arguments.
class TableGroup : public Plugin {
 public:
  explicit TableGroup(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 protected:
  // Wraps fn as a main-thread handler: its value becomes the Answer, and its Error is passed on
  // and rejects the call.
  void pure(const char* command, Pure fn) {
    declare(command, RunsOn::Main, [fn = std::move(fn)](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(Json value, fn(c.args));
      return value;
    });
  }

 private:
  std::string name_;
};

// Argument readers of the path group; their refusals are its wire texts.
Result<std::string> text_arg(const Json& args, const char* key) {
  // The key is tested first because operator[] on a const Json requires it to exist.
  if (!args.contains(key) || !args[key].is_string()) return errors::missing_argument(key);
  return args[key].get<std::string>();
}

Result<std::vector<std::string>> paths_arg(const Json& args) {
  if (!args.contains("paths") || !args["paths"].is_array()) return errors::missing_argument("paths");
  std::vector<std::string> out;
  for (const auto& p : args["paths"]) {
    // One non-string entry refuses the whole list, while an empty array passes.
    if (!p.is_string()) return errors::missing_argument("paths");
    out.push_back(p.get<std::string>());
  }
  return out;
}

// Works on the text alone, without following links: "/a/b/../c/" becomes "/a/c". The length test
// keeps "/" itself intact.
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

class AppGroup : public TableGroup {
 public:
  AppGroup() : TableGroup("app") {
    pure("version", [this](const Json&) -> Result<Json> { return Json(version_); });
    pure("name", [this](const Json&) -> Result<Json> { return Json(name_); });
    pure("identifier", [this](const Json&) -> Result<Json> { return Json(id_); });
  }
  void setup(const AppContext& ctx, Host&) override {
    version_ = ctx.config.version;
    name_ = ctx.config.product_name;
    id_ = ctx.config.identifier;
  }

 private:
  // This name_ hides the one in TableGroup, so storing the product name leaves the group's name()
  // at "app".
  std::string version_, name_, id_;
};

class PathGroup : public TableGroup {
 public:
  PathGroup() : TableGroup("path") {
    pure("basename", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto path, text_arg(a, "path"));
      std::string base = fs::path(normal(path)).filename().string();
      if (a.contains("ext") && a["ext"].is_string()) {
        std::string ext = a["ext"].get<std::string>();
        if (!ext.empty() && ext[0] != '.') ext = "." + ext;
        // With "/docs/a.txt" and ext "txt" the suffix becomes ".txt" and the answer is "a". A base
        // equal to the suffix, such as ".txt", is kept whole.
        if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
      }
      return Json(base);
    });
    pure("dirname", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto path, text_arg(a, "path"));
      fs::path p(normal(path));
      if (!p.has_parent_path() || p == p.root_path()) return Error{ErrorKind::Invalid, "Path has no parent"};
      return Json(p.parent_path().string());
    });
    pure("extname", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto path, text_arg(a, "path"));
      // Only the last suffix counts: "a.tar.gz" gives "gz", and ".profile" has none.
      std::string ext = fs::path(normal(path)).extension().string();
      if (ext.empty()) return Error{ErrorKind::Invalid, "Path has no extension"};
      return Json(ext.substr(1));
    });
    pure("is_absolute", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto path, text_arg(a, "path"));
      return Json(fs::path(path).is_absolute());
    });
    pure("join", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto parts, paths_arg(a));
      fs::path p;
      for (const auto& s : parts) p /= s;
      return Json(normal(p));
    });
    pure("normalize", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto path, text_arg(a, "path"));
      return Json(normal(path));
    });
    pure("resolve", [](const Json& a) -> Result<Json> {
      TW_ASSIGN_OR_RETURN(auto parts, paths_arg(a));
      fs::path p = fs::current_path();
      // An absolute part replaces everything before it: from "/work", the parts "a" and "/b" give
      // "/b".
      for (const auto& s : parts) p /= s;
      return Json(normal(p));
    });
  }
};

class WebviewGroup : public TableGroup {
 public:
  WebviewGroup() : TableGroup("webview") {
    pure("get_all_webviews", [](const Json&) -> Result<Json> {
      return Json::array({{{"label", "main"}, {"windowLabel", "main"}}});
    });
    pure("webview_position", [](const Json&) -> Result<Json> { return Json{{"x", 0}, {"y", 0}}; });
    // The web view fills the window.
    declare("webview_size", RunsOn::Main, [this](Invocation&) -> Result<Answer> {
      WindowControl* w = host_ ? host_->window() : nullptr;
      if (!w) return errors::window_not_found();
      auto [width, height] = w->inner_size();
      return Json{{"width", width}, {"height", height}};
    });
  }
  void setup(const AppContext&, Host& host) override { host_ = &host; }

 private:
  Host* host_ = nullptr;
};

// Event names the page may use: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters, because isalnum is undefined for negative values other than EOF.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

const Error kBadEventName{ErrorKind::Invalid, "only alphanumeric, '-', '/', ':', '_' permitted for event names"};

// An absent or non-string event is no error here: listen and emit refuse the result, and unlisten
// can go by eventId instead.
std::string event_arg(const Json& args) {
  return args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
}

}  // namespace

EventGroup::EventGroup() {
  declare("listen", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
    const std::string event = event_arg(c.args);
    if (!valid_event_name(event)) return kBadEventName;
    // Each listen adds one entry to both tables, so listened_ holds an event as often as
    // listen_ids_ does. Two first listens to "a" get ids 1 and 2, and page_listens("a") stays true
    // until both are removed.
    listened_.insert(event);
    const auto id = next_listen_id_++;
    listen_ids_[id] = event;
    return Json(id);
  });
  declare("unlisten", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
    std::string name = event_arg(c.args);
    if (c.args.contains("eventId") && c.args["eventId"].is_number_integer()) {
      auto it = listen_ids_.find(c.args["eventId"].get<std::uint64_t>());
      // An unknown or already removed id changes nothing, so a repeated unlisten cannot take away
      // another listener's entry.
      if (it == listen_ids_.end()) return nullptr;
      name = it->second;
      listen_ids_.erase(it);
    } else {
      for (auto it = listen_ids_.begin(); it != listen_ids_.end(); ++it)
        if (it->second == name) {
          listen_ids_.erase(it);
          break;
        }
    }
    // Erasing by iterator removes one copy; erasing by value would drop every listener of the
    // event.
    if (auto it = listened_.find(name); it != listened_.end()) listened_.erase(it);
    return nullptr;
  });
  // Both names share one handler that reads only the event and payload; a missing payload is sent
  // as null.
  for (const char* name : {"emit", "emit_to"})
    declare(name, RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      const std::string event = event_arg(c.args);
      if (!valid_event_name(event)) return kBadEventName;
      if (host_) host_->emit(event, c.args.contains("payload") ? c.args["payload"] : Json(nullptr));
      return nullptr;
    });
}

// Takes no lock, so call it on the thread that runs listen and unlisten.
bool EventGroup::page_listens(const std::string& event) const { return listened_.count(event) > 0; }

// next_listen_id_ is not reset, so an id from the old document cannot match a new listener.
void EventGroup::page_reloaded() {
  listened_.clear();
  listen_ids_.clear();
}

// Setup and declared_keys follow this order.
std::vector<PluginPtr> make_core_plugins() {
  std::vector<PluginPtr> out;
  out.push_back(std::make_unique<EventGroup>());
  out.push_back(std::make_unique<AppGroup>());
  out.push_back(std::make_unique<PathGroup>());
  out.push_back(std::make_unique<WebviewGroup>());
  return out;
}

}  // namespace tw
