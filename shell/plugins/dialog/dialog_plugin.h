#pragma once
// The "dialog" plugin: the native folder/file picker (open), the save picker and message
// dialogs. A picked folder joins the file-system scope, with its direct entries, for the rest
// of the run. Its page script makes `alert` show a native message without waiting and turns
// `confirm` into the promise of a command the capability refuses.

#include "shell/bridge/plugin.h"

namespace tw::plugins {

PluginPtr make_dialog_plugin();

// The script that replaces window.alert and window.confirm.
std::string dialog_page_script();

}  // namespace tw::plugins
