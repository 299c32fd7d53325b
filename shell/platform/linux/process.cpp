/*
 * Starts child programs with `posix_spawnp`, replaces the current one with `execv`, and reads the
 * running program's path from `/proc`. A started child is always collected with `waitpid`, either
 * on the calling thread or on a detached one.
 */
#include "shell/platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "shell/common/errors.h"

extern char** environ;

namespace tw::platform {

Status spawn(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty()) return Error{ErrorKind::Invalid, "nothing to start"};
  std::vector<char*> args;
  // The pointers borrow the strings in `argv`, which stay alive throughout the call; the API
  // merely lacks const.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.quiet) {
    // These opens happen in the child, so this process keeps its own output.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // `posix_spawnp` returns the error number instead of setting `errno`.
  if (rc != 0) return Error{ErrorKind::Io, argv[0] + ": " + errors::reason(rc)};
  if (options.wait) {
    int status;
    // A signal can interrupt the wait; without the retry this would return while the child still
    // runs.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
  }
  // The child may outlive the program (a browser); only this small waiter is left running.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Error replace_process(const std::string& path, const std::vector<std::string>& argv) {
  // A successful `execv` discards stdio buffers, so unwritten output would be lost.
  std::fflush(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `path` is used as given, with no PATH search; reaching the next line means it failed.
  execv(path.c_str(), args.data());
  return Error{ErrorKind::Io, errors::reason(errno)};
}

Result<std::string> executable_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return errors::io("Failed to read", "/proc/self/exe", errno);
  // `readlink` adds no terminator, so its count sets the length.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace tw::platform
