#pragma once
// The shell's own command groups that answer from the bridge: window, app, path, webview.
// (event lives in the bridge itself; image, menu, resources and tray have no commands here.)

#include <vector>

#include "shell/bridge/plugin.h"

namespace tw {

std::vector<PluginPtr> make_core_plugins();

}  // namespace tw
