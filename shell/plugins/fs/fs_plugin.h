#pragma once
// The "fs" plugin: file commands the page uses for the vault, each path checked against the
// file-system scope first. Calls run one after another on a worker thread, so two writes to
// one file always land in the order the page made them.

#include "shell/bridge/plugin.h"

namespace tw::plugins {

PluginPtr make_fs_plugin();

}  // namespace tw::plugins
