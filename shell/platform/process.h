#pragma once
// Starting other programs, and this one afresh. Programs are started directly (argv[0] looked
// up on PATH), never through a shell, and inherit the environment.

#include <string>
#include <vector>

#include "shell/common/result.h"

namespace tw::platform {

struct SpawnOptions {
  bool wait = false;   // return once the child has ended (its status is not examined)
  bool quiet = false;  // the child's output and errors go to /dev/null
};

// Without `wait` the child is reaped whenever it ends, so no zombie is left behind.
// A failure to start reads "<argv[0]>: <reason>".
Status spawn(const std::vector<std::string>& argv, SpawnOptions options = {});

// Replaces this process with the program at `path`; returns only on failure, with the reason.
Error replace_process(const std::string& path, const std::vector<std::string>& argv);

// The running executable's path as the system reports it.
Result<std::string> executable_path();

}  // namespace tw::platform
