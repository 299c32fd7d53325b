#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/assets/asset_table.h"

namespace tw::gtk {

// The pages' origin. Only documents from here are the application's own.
inline constexpr const char* kAppScheme = "tidewright-app";
inline constexpr const char* kAppOrigin = "tidewright-app://localhost/";
inline constexpr const char* kBridgeName = "tidewright";

// Serves the window's page requests from the asset table, decompressing on each request.
void register_app_scheme(WebKitWebContext* ctx, const AssetTable* table);

// Adds the plugins' page scripts at document start, main frame only.
void install_bridge_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts);

}  // namespace tw::gtk
