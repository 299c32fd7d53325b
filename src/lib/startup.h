#pragma once
// Where the executable was started from: the install-location stop dialog and the
// one-time welcome (the dialogs themselves are the platform's). The install marker keeps its
// macOS place ($HOME/Library/Application Support/...): it belongs to the macOS start-up.

#include <optional>
#include <string>
#include <vector>

#include "shell/platform/startup_dialogs.h"

namespace tw::startup {

// Ends the process with status 0 after the install dialog when started from a disk
// image or a translocated copy; otherwise returns.
void check_install_location();

// Shows the welcome once per install (first start from an Applications folder) and
// leaves the acknowledgement marker. Every failure is ignored.
void show_welcome_once();

enum class Dialog { DiskImage, Translocated, Welcome };

// The decisions, split out so they can be checked without running anything.
std::optional<Dialog> install_dialog_for(const std::string& exe_path);
bool counts_for_welcome(const std::string& exe_path);
std::string marker_folder(const std::string& home);
std::string marker_path(const std::string& home);

using platform::escape_double_quotes;
using platform::quote_applescript_lines;
std::string dialog_statement(Dialog dialog);

// The running executable's path as text (invalid UTF-8 replaced), or nullopt.
std::optional<std::string> executable_path_text();

}  // namespace tw::startup
