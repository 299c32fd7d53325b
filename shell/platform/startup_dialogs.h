#pragma once
// The start-up dialogs: one AppleScript `display dialog` statement run through `osascript`,
// before any window exists. Where `osascript` is missing (Linux) the dialog is skipped.

#include <string>
#include <vector>

namespace tw::platform {

std::string escape_double_quotes(const std::string& text);
std::vector<std::string> quote_applescript_lines(const std::vector<std::string>& lines);

// The statement: the quoted lines joined with " & return & ", then the title, the one button
// (also the default) and, for a stop dialog, the stop icon.
std::string dialog_statement(const std::vector<std::string>& lines, const std::string& title,
                             const std::string& button, bool stop_icon);

// Runs `osascript -e <statement>` and waits until the dialog is closed; reports nothing.
void run_dialog_script(const std::vector<std::string>& lines, const std::string& title, const std::string& button,
                       bool stop_icon);

}  // namespace tw::platform
