#pragma once
// The shell's "window" group for the one window "main": moving it from the page's title bar,
// maximising and restoring, and the cheap read-only queries.

#include "shell/bridge/plugin.h"

namespace tw::plugins {

PluginPtr make_window_plugin();

}  // namespace tw::plugins
