#pragma once
// The "opener" plugin: opens mailto, tel, http and https URLs with the desktop's default
// application (xdg-open, started directly, never through a shell) and shows files in the file
// manager. With link-click routing on, its page script sends links that open a new window
// (or are clicked with Ctrl or Shift) to open_url.

#include <functional>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw::plugins {

// Starts a program with `argv` (argv[0] looked up on PATH) without waiting for it.
using Launcher = std::function<Status(const std::vector<std::string>& argv)>;

Status spawn_detached(const std::vector<std::string>& argv);

PluginPtr make_opener_plugin(bool route_link_clicks, Launcher launch = spawn_detached);

// The link-click script.
std::string opener_page_script();

}  // namespace tw::plugins
