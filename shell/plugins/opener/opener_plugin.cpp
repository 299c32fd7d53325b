#include "shell/plugins/opener/opener_plugin.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/scope.h"
#include "shell/common/errors.h"
#include "shell/platform/process.h"

namespace tw::plugins {
namespace {

// Asks the file manager to show the items selected; false when no file manager answers.
bool show_items_over_dbus(const std::vector<std::string>& paths) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!result) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(result);
  return true;
}

// xdg-open reads its argument through `echo ... | grep` line by line, and the shell's echo
// expands backslash escapes: a line break, raw or as "\n", would let a later line starting
// "file://" turn a web link into a local file to open. No URL the page's parser makes holds a
// control character; a backslash it may keep is sent percent-encoded.
bool has_control_character(const std::string& url) {
  for (unsigned char ch : url)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

std::string encode_backslashes(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    if (ch == '\\')
      out += "%5C";
    else
      out += ch;
  }
  return out;
}

class OpenerPlugin : public Plugin {
 public:
  OpenerPlugin(bool route_link_clicks, Launcher launch) : route_(route_link_clicks), launch_(std::move(launch)) {
    declare("open_url", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      if (!c.args.contains("url") || !c.args["url"].is_string()) return errors::missing_argument("url");
      const std::string url = c.args["url"].get<std::string>();
      TW_RETURN_IF_ERROR(scope::refuse_nul_in_url(url));
      if (has_control_character(url) || !scope::url_allowed(c.scopes, url, scope::UrlRule::Opener))
        return Error{ErrorKind::Forbidden, "Not allowed to open url " + url};
      // The scope admits only mailto:, tel:, http: and https: URLs, so xdg-open never sees an option.
      if (Status s = launch_({"xdg-open", encode_backslashes(url)}); !s)
        return Error{s.error().kind, "Failed to open url: " + s.error().text};
      return nullptr;
    });
    // Asking the file manager over D-Bus may take a while: off the main loop.
    declare("reveal_item_in_dir", RunsOn::Pool, [this](Invocation& c) -> Result<Answer> {
      std::vector<std::string> paths;
      if (c.args.contains("paths") && c.args["paths"].is_array()) {
        for (const auto& p : c.args["paths"])
          if (p.is_string()) paths.push_back(p.get<std::string>());
      } else if (c.args.contains("path") && c.args["path"].is_string()) {
        paths.push_back(c.args["path"].get<std::string>());
      }
      if (paths.empty()) return errors::missing_argument("paths");
      for (const auto& p : paths) {
        // Revealing shows a file to the user: it may touch only what the fs commands may, and
        // outside that the answer is the same whether or not the path exists.
        TW_RETURN_IF_ERROR(scope::check_path({fs_scope_}, p));
        struct stat st;
        if (stat(p.c_str(), &st) != 0) return Error{ErrorKind::NotFound, "Path does not exist: " + p};
      }
      if (show_items_over_dbus(paths)) return nullptr;
      // No file manager on the bus: open the folder that holds the first item.
      std::string folder = paths.front().substr(0, paths.front().rfind('/'));
      if (folder.empty()) folder = "/";
      if (Status s = launch_({"xdg-open", folder}); !s) return Error{s.error().kind, "Failed to reveal item: " + s.error().text};
      return nullptr;
    });
  }
  std::string name() const override { return "opener"; }
  void setup(const AppContext& ctx, Host&) override {
    if (ctx.authority)
      if (auto it = ctx.authority->table().global_scopes.find("fs"); it != ctx.authority->table().global_scopes.end())
        fs_scope_ = &it->second;
  }
  std::string page_script() const override { return route_ ? opener_page_script() : std::string(); }

 private:
  bool route_;
  Launcher launch_;
  const GrantScope* fs_scope_ = nullptr;
};

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) { return platform::spawn(argv); }

std::string opener_page_script() {
  return R"js((function () {
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && typeof n.nodeName === "string" && n.nodeName.toUpperCase() === "A") {
        a = n;
        break;
      }
    }
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try {
      url = new URL(a.href);
    } catch (_) {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) === -1) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewright;
    if (h) h.postMessage({ cmd: "plugin:opener|open_url", args: { url: url.toString() } }).catch(function () {});
  });
})();)js";
}

PluginPtr make_opener_plugin(bool route_link_clicks, Launcher launch) {
  return std::make_unique<OpenerPlugin>(route_link_clicks, std::move(launch));
}

}  // namespace tw::plugins
