#include "src/lib/startup.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shell/common/text.h"

extern char** environ;

namespace tw::startup {
namespace {

struct DialogText {
  std::string title, button, line1, line3;
  bool stop_icon;
};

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

std::string build_statement(const std::vector<std::string>& lines, const std::string& title,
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

}  // namespace

std::optional<Dialog> install_dialog_for(const std::string& p) {
  if (p.size() >= 9 && p.compare(0, 8, "/Volumes") == 0 && p[8] == '/') return Dialog::DiskImage;
  if (p.find("/AppTranslocation/") != std::string::npos) return Dialog::Translocated;
  return std::nullopt;
}

bool counts_for_welcome(const std::string& p) { return p.find("/Applications/") != std::string::npos; }

std::string marker_folder(const std::string& home) {
  return (std::filesystem::path(home) / "Library/Application Support/com.tidewright.app").string();
}

std::string marker_path(const std::string& home) {
  return (std::filesystem::path(marker_folder(home)) / ".install-ack").string();
}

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

std::string dialog_statement(Dialog d) {
  DialogText t = text_of(d);
  return build_statement({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
}

void run_dialog_script(const std::vector<std::string>& lines, const std::string& title, const std::string& button,
                       bool stop_icon) {
  std::string statement = build_statement(lines, title, button, stop_icon);
  std::string prog = "osascript", flag = "-e";
  char* argv[] = {prog.data(), flag.data(), statement.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "osascript", nullptr, nullptr, argv, environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> executable_path_text() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return text::utf8_lossy(p.string());
}

void check_install_location() {
  auto path = executable_path_text();
  if (!path) return;
  auto dialog = install_dialog_for(*path);
  if (!dialog) return;
  DialogText t = text_of(*dialog);
  run_dialog_script({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
  std::exit(0);
}

void show_welcome_once() {
  auto path = executable_path_text();
  if (!path || !counts_for_welcome(*path)) return;
  const char* home = std::getenv("HOME");
  if (!home) return;
  struct stat st;
  if (::stat(marker_path(home).c_str(), &st) == 0) return;
  DialogText t = text_of(Dialog::Welcome);
  run_dialog_script({t.line1, "", t.line3}, t.title, t.button, t.stop_icon);
  std::error_code ec;
  std::filesystem::create_directories(marker_folder(home), ec);
  std::ofstream out(marker_path(home), std::ios::binary | std::ios::trunc);
  if (out) out.put('1');
}

}  // namespace tw::startup
