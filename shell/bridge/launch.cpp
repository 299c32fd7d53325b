/*
 * Keeps the start arguments, the executable's path and the shutdown hooks behind one mutex, and
 * hands readers copies.
 */
#include "shell/bridge/launch.h"

#include <mutex>

#include "shell/platform/process.h"

namespace tw::launch {
namespace {

std::mutex mutex;
std::string exe_path;
std::vector<std::string> args;
std::vector<std::function<void()>> hooks;

std::string read_self_exe() {
  auto p = platform::executable_path();
  return p ? p.value() : std::string();
}

}  // namespace

void record(int argc, char** argv) {
  std::lock_guard lock(mutex);
  exe_path = read_self_exe();
  args.clear();
  for (int i = 1; i < argc && argv; ++i)
    if (argv[i]) args.emplace_back(argv[i]);
}

std::string executable() {
  std::lock_guard lock(mutex);
  // A path that could not be read at start is tried again on later calls.
  if (exe_path.empty()) exe_path = read_self_exe();
  return exe_path;
}

std::vector<std::string> arguments() {
  std::lock_guard lock(mutex);
  return args;
}

void on_shutdown(std::function<void()> fn) {
  std::lock_guard lock(mutex);
  hooks.push_back(std::move(fn));
}

void run_shutdown_hooks() {
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard lock(mutex);
    // Taking the list out under the lock keeps a second call from repeating these hooks, and lets
    // a hook call into this namespace without deadlock.
    todo.swap(hooks);
  }
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) (*it)();
}

}  // namespace tw::launch
