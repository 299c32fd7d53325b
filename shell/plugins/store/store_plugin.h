#pragma once
// The "store" plugin: key-value JSON files in the application's configuration folder
// ($XDG_CONFIG_HOME/com.tidewright.app, or ~/.config/com.tidewright.app). Each file is read once per run and
// kept in memory; "save" writes it back atomically with two-space indentation.

#include <string>

#include "shell/bridge/plugin.h"

namespace tw::plugins {

PluginPtr make_store_plugin();

// The folder that holds the store files, from the environment at the time of the call.
Result<std::string> app_data_folder();

}  // namespace tw::plugins
