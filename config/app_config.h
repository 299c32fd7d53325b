#pragma once
// The compiled-in application configuration and the context the event loop starts with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets/asset_table.h"

namespace tw {

class CommandAuthority;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static std::optional<SemVer> parse(const std::string& text);
  std::string to_string() const;
  // Orders by major, minor, patch, then pre-release (a release ranks above its pre-releases).
  int compare(const SemVer& other) const;
};

struct Size {
  double width = 0, height = 0;
};

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Tidewright";       // the desktop's title bar, task switcher and window list show it
  Size size{1280, 800};
  std::optional<Size> min_size = Size{800, 500};
  std::optional<Size> max_size;
  bool center = false;
  bool title_bar_overlay = true;
  bool hidden_title = true;
  bool drag_drop_enabled = false;         // the page gets HTML drag and drop
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, visible = true, decorations = true, shadow = true;
  bool transparent = false, always_on_top = false;
};

struct SecuritySettings {
  std::optional<std::string> csp;         // none: pages are served without a policy
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct ApplicationConfig {
  std::string product_name = "Tidewright";
  std::string version;
  std::string identifier = "com.tidewright.app";
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  nlohmann::json plugins;                 // "deep-link" then "updater"
  std::string dev_url = "http://localhost:1420/";
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons;
  bool macos_private_api = false;
  bool with_global_api = false;
};

struct ProductInfo {
  std::string name = "Tidewright";
  SemVer version;
  std::string authors = "Tidewright";
  std::string description = "Tidewright \xE2\x80\x94 local-first note-taking with AI capture";
  std::string package_name = "tidewright";
};

struct AppContext {
  ApplicationConfig config;
  AssetTable assets;
  WindowIcon default_window_icon;
  ProductInfo product;
  std::shared_ptr<const CommandAuthority> authority;

  const WindowSettings& main_window() const { return config.windows.front(); }
  std::string updater_endpoint() const;
  std::string updater_pubkey() const;
  std::vector<std::string> deep_link_schemes() const;
};

// Assembles the context; runs once, on the context-creation thread. Throws on failure.
AppContext build_context(AssetTable assets);

}  // namespace tw
