#include "shell/plugins/opener/opener_plugin.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "shell/bridge/scope.h"

extern char** environ;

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

class OpenerPlugin : public Plugin {
 public:
  OpenerPlugin(bool route_link_clicks, Launcher launch) : route_(route_link_clicks), launch_(std::move(launch)) {}
  std::string name() const override { return "opener"; }
  void setup(const AppContext&, Host& host) override { host_ = &host; }
  std::string page_script() const override { return route_ ? opener_page_script() : std::string(); }
  bool has_command(std::string_view c) const override { return c == "open_url" || c == "reveal_item_in_dir"; }

  void invoke(Invocation call) override {
    if (call.command == "open_url") {
      if (!call.args.contains("url") || !call.args["url"].is_string()) return call.reply->reject("missing argument url");
      const std::string url = call.args["url"].get<std::string>();
      if (!scope::url_allowed(call.scopes, url, scope::UrlRule::Opener))
        return call.reply->reject("Not allowed to open url " + url);
      // The scope admits only mailto:, tel:, http: and https: URLs, so xdg-open never sees an option.
      if (auto err = launch_({"xdg-open", url}); !err.empty()) return call.reply->reject("Failed to open url: " + err);
      return call.reply->resolve(nullptr);
    }

    std::vector<std::string> paths;
    if (call.args.contains("paths") && call.args["paths"].is_array()) {
      for (const auto& p : call.args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    } else if (call.args.contains("path") && call.args["path"].is_string()) {
      paths.push_back(call.args["path"].get<std::string>());
    }
    if (paths.empty()) return call.reply->reject("missing argument paths");
    for (const auto& p : paths) {
      struct stat st;
      if (p.empty() || p[0] != '/' || stat(p.c_str(), &st) != 0) return call.reply->reject("Path does not exist: " + p);
    }
    auto launch = launch_;
    auto reply = call.reply;
    auto work = [paths, launch, reply] {
      if (show_items_over_dbus(paths)) return reply->resolve(nullptr);
      // No file manager on the bus: open the folder that holds the first item.
      std::string folder = paths.front().substr(0, paths.front().rfind('/'));
      if (folder.empty()) folder = "/";
      if (auto err = launch({"xdg-open", folder}); !err.empty()) return reply->reject("Failed to reveal item: " + err);
      reply->resolve(nullptr);
    };
    if (host_)
      host_->run_in_background(std::move(work));
    else
      work();
  }

 private:
  bool route_;
  Launcher launch_;
  Host* host_ = nullptr;
};

}  // namespace

std::string spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return argv[0] + ": " + std::strerror(rc);
  // Reap it whenever it ends, so no zombie is left behind.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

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
