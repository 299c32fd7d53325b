#pragma once
// Helpers shared by the C++ tests: temporary folders and running a program.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

// A fresh folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// Runs `argv` with exactly `env` as its environment, waiting at most `timeout_s` seconds.
RunResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      int timeout_s = 30);

// This process's environment, to pass on (with changes) to a child.
std::map<std::string, std::string> current_environment();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace tw::test
