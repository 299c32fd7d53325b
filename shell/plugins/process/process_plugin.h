#pragma once
// The "process" plugin: exit with a code, and restart, which runs the executable path
// recorded at start again (after an update replaced the file there).

#include <functional>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw::plugins {

struct ProcessActions {
  // Ends the process; does not return.
  std::function<void(int code)> exit;
  // Replaces the process image; returns only on failure, with the reason.
  std::function<Error(const std::string& path, const std::vector<std::string>& argv)> exec;
};

ProcessActions real_process_actions();

PluginPtr make_process_plugin(ProcessActions actions = real_process_actions());

}  // namespace tw::plugins
