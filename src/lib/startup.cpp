/*
 * Decides from the executable's path whether to stop with an install dialog or to greet the user
 * once. The path checks are plain string functions; check_install_location and show_welcome_once
 * feed them the real path and act on the answer. A marker file in the user's Library folder
 * remembers that the welcome was shown.
 */
#include "src/lib/startup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shell/common/text.h"
#include "shell/platform/process.h"

namespace tw::startup {
namespace {

struct DialogText {
  std::string title, button, line1, line3;
  bool stop_icon;
};

// Welcome leaves the switch and uses the final return, so every path through the function yields a
// text.
DialogText text_of(Dialog d) {
  switch (d) {
    case Dialog::DiskImage:
      return {"Install Tidewright", "Quit", "Tidewright can't run from a disk image.",
              "Drag Tidewright into your Applications folder, eject the disk image, then launch it from "
              "Applications.",
              true};
    case Dialog::Translocated:
      return {"Install Tidewright", "Quit", "Tidewright needs to be moved to Applications before it can run.",
              "Quit, drag Tidewright into your Applications folder, then launch it from there.", true};
    case Dialog::Welcome:
      break;
  }
  return {"Welcome to Tidewright", "Get Started", "Tidewright is installed.",
          "Your second brain, with an AI co-thinker built in. Launch anytime from Applications or Spotlight.",
          false};
}

}  // namespace

// "/Volumes" is 8 characters, so index 8 must hold the slash: "/Volumes/T/app" matches,
// "/Volumes2/app" and a bare "/Volumes" do not. The disk image is tested first and wins if both
// patterns fit.
std::optional<Dialog> install_dialog_for(const std::string& p) {
  if (p.size() >= 9 && p.compare(0, 8, "/Volumes") == 0 && p[8] == '/') return Dialog::DiskImage;
  if (p.find("/AppTranslocation/") != std::string::npos) return Dialog::Translocated;
  return std::nullopt;
}

// Matches anywhere in the path, so "/Users/u/Applications/T.app" counts as well as the system-wide
// folder.
bool counts_for_welcome(const std::string& p) { return p.find("/Applications/") != std::string::npos; }

std::string marker_folder(const std::string& home) {
  return (std::filesystem::path(home) / "Library/Application Support/com.tidewright.app").string();
}

std::string marker_path(const std::string& home) {
  return (std::filesystem::path(marker_folder(home)) / ".install-ack").string();
}

std::string dialog_statement(Dialog d) {
  DialogText t = text_of(d);
  return platform::dialog_statement({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
}

std::optional<std::string> executable_path_text() {
  auto p = platform::executable_path();
  if (!p) return std::nullopt;
  return text::utf8_lossy(p.value());
}

// An unknown path lets the start go on. Otherwise the process ends once run_dialog_script returns.
void check_install_location() {
  auto path = executable_path_text();
  if (!path) return;
  auto dialog = install_dialog_for(*path);
  if (!dialog) return;
  DialogText t = text_of(*dialog);
  platform::run_dialog_script({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
  std::exit(0);
}

// Without a path or HOME nothing is shown and no marker is written.
void show_welcome_once() {
  auto path = executable_path_text();
  if (!path || !counts_for_welcome(*path)) return;
  const char* home = std::getenv("HOME");
  if (!home) return;
  struct stat st;
  // The marker's mere existence counts; its content is not read.
  if (::stat(marker_path(home).c_str(), &st) == 0) return;
  DialogText t = text_of(Dialog::Welcome);
  platform::run_dialog_script({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
  std::error_code ec;
  std::filesystem::create_directories(marker_folder(home), ec);
  // Written after the dialog. If the folder could not be made, the open fails quietly and the
  // welcome appears again at the next start.
  std::ofstream out(marker_path(home), std::ios::binary | std::ios::trunc);
  if (out) out.put('1');
}

}  // namespace tw::startup
