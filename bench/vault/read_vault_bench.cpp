// The native half of opening a vault: one walk that lists a generated vault of 10,000 notes
// (5 KB each, 180 folders, under a temporary HOME) and reads every note, with and without the
// scope check of each path, and the whole `read_vault` command with its answer encoded.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "shell/bridge/authority.h"
#include "shell/bridge/scope.h"
#include "shell/common/fs_ops.h"
#include "shell/plugins/fs/fs_plugin.h"

namespace {

namespace fs = std::filesystem;

// Writes the notes on construction and deletes them on destruction. The process id in the folder
// name keeps concurrent runs apart.
struct Vault {
  fs::path home, root;
  std::size_t notes = 0;
  Vault() {
    home = fs::temp_directory_path() / ("tw-read-vault-bench-" + std::to_string(::getpid()));
    root = home / "Vault";
    setenv("HOME", home.c_str(), 1);
    std::string body;
    for (int i = 0; body.size() < 5000; ++i) body += "A line of a note with a [[link " + std::to_string(i) + "]] in it.\n";
    // 12 areas of 14 topics give 168 topic folders with room for 10,080 notes, so the cap on the
    // total ends the filling: 166 folders get 60 notes, the next gets 40 and the last stays empty.
    for (int area = 0; area < 12; ++area)
      for (int sub = 0; sub < 14; ++sub) {
        fs::path dir = root / ("area-" + std::to_string(area)) / ("topic-" + std::to_string(sub));
        fs::create_directories(dir);
        for (int n = 0; n < 60 && notes < 10000; ++n, ++notes)
          std::ofstream(dir / ("note-" + std::to_string(n) + ".md"), std::ios::binary) << "# Note " << notes << "\n" << body;
      }
  }
  ~Vault() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// Built on first use and shared by the benchmarks, so the files are written once, outside the
// timed loops, and removed at normal process exit.
Vault& vault() {
  static Vault v;
  return v;
}

// The length test keeps substr in range and leaves out a file named just ".md".
bool is_note(std::string_view name) { return name.size() > 3 && name.substr(name.size() - 3) == ".md"; }

void BM_WalkAndRead(benchmark::State& state) {
  Vault& v = vault();
  tw::fsops::TreeWalk walk;
  // Admits every path, which gives the cost of the walk alone as the baseline for the
  // scope-checked run.
  walk.admit = [](const std::string&) { return tw::Status{}; };
  walk.wants_content = is_note;
  walk.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tw::fsops::walk_tree(v.root.string(), walk));
  state.counters["notes"] = static_cast<double>(v.notes);
}
// Wall-clock time is used because the CPU time of the calling thread would leave out work done on
// other threads.
BENCHMARK(BM_WalkAndRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkAndReadScopeChecked(benchmark::State& state) {
  Vault& v = vault();
  auto authority = tw::build_command_authority();
  // The scopes are pointers into the authority's own tables, so authority has to stay alive for as
  // long as the checker uses them.
  const auto scopes = authority->decide("plugin:fs|read_vault", {true, "main", "main", "tidewright-app://localhost/"}).scopes;
  tw::fsops::TreeWalk walk;
  const tw::scope::PathChecker checker(scopes);
  walk.admit = [&](const std::string& path) -> tw::Status {
    if (auto r = checker.check(path); !r) return r.error();
    return {};
  };
  walk.wants_content = is_note;
  walk.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tw::fsops::walk_tree(v.root.string(), walk));
}
BENCHMARK(BM_WalkAndReadScopeChecked)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
