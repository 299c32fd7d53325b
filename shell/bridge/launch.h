#pragma once
// What the process was started with, recorded once at start: the executable's path (for a
// relaunch after an update replaced the file) and the arguments (deep links).

#include <functional>
#include <string>
#include <vector>

namespace tw::launch {

// Records argv and the executable path; called first thing in main.
void record(int argc, char** argv);

// The path of the running executable as recorded at start (read now if never recorded).
std::string executable();

// The arguments after the program name.
std::vector<std::string> arguments();

// Work to do before the process image goes away (exit or relaunch), newest first.
void on_shutdown(std::function<void()> fn);
void run_shutdown_hooks();

}  // namespace tw::launch
