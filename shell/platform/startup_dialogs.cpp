/*
 * Builds an AppleScript `display dialog` statement and runs it through `osascript`. Each line, the
 * title and the button label get their double quotes escaped before being placed in a string
 * literal, and the finished statement travels as a single argument.
 */
#include "shell/platform/startup_dialogs.h"

#include "shell/platform/process.h"

namespace tw::platform {

// Turns `say "hi"` into `say \"hi\"`, so the quotes do not end the literal.
std::string escape_double_quotes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> quote_applescript_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back("\"" + escape_double_quotes(l) + "\"");
  return out;
}

// Lines are joined with AppleScript's `return` constant: A and B become `"A" & return & "B"`. The
// one button is also the default, so the Return key presses it.
std::string dialog_statement(const std::vector<std::string>& lines, const std::string& title,
                             const std::string& button, bool stop_icon) {
  std::string message;
  auto quoted = quote_applescript_lines(lines);
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (i) message += " & return & ";
    message += quoted[i];
  }
  std::string s = "display dialog " + message + " with title \"" + escape_double_quotes(title) + "\" buttons {\"" +
                  escape_double_quotes(button) + "\"} default button \"" + escape_double_quotes(button) + "\"";
  if (stop_icon) s += " with icon stop";
  return s;
}

// Blocks until `osascript` ends, which is when the user has closed the dialog.
void run_dialog_script(const std::vector<std::string>& lines, const std::string& title, const std::string& button,
                       bool stop_icon) {
  // A failure to start osascript is ignored: start-up goes on (or ends) either way.
  (void)spawn({"osascript", "-e", dialog_statement(lines, title, button, stop_icon)}, {.wait = true});
}

}  // namespace tw::platform
