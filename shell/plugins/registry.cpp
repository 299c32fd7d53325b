/*
 * Builds the shell plugins and hands them to the application builder one by one, so the order of
 * the calls is the order of registration.
 */
#include "shell/plugins/registry.h"

#include "shell/plugins/credentials/api_key_commands.h"
#include "shell/plugins/deep_link/deep_link.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/plugins/window/window_plugin.h"

namespace tw::plugins {

void register_all(AppBuilder& b) {
  b.plugin(make_opener_plugin(/*route_link_clicks=*/true));
  b.plugin(make_fs_plugin());
  b.plugin(make_dialog_plugin());
  b.plugin(make_store_plugin());
  b.plugin(std::make_unique<http::HttpPlugin>());
  b.plugin(deep_link::make_deep_link_plugin());
  // Made without an install target, so an update replaces the running executable, whose path the
  // plugin looks up in setup.
  b.plugin(std::make_unique<updater::UpdaterPlugin>());
  // The default actions are the real ones: exit ends this process and restart replaces its image.
  b.plugin(make_process_plugin());
  b.plugin(credentials::make_api_key_plugin(credentials::default_api_key_store(), credentials::default_session_store()));
  b.plugin(make_window_plugin());
}

}  // namespace tw::plugins
