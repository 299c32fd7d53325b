#pragma once
#include "shell/app_builder.h"

namespace tw::plugins {

// Registers the shell plugins in their fixed order (opener, fs, dialog, store, http,
// deep-link, updater, process), then the credential-store commands and the window group.
void register_all(AppBuilder& builder);

}  // namespace tw::plugins
