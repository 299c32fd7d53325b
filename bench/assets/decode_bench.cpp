// Decode time of page files from the compiled-in asset table (each request decompresses afresh).
#include <benchmark/benchmark.h>

#include <string>

#include "shell/assets/asset_table.h"

namespace {

// Compares compressed sizes, which needs no decoding, so the result is the key of the largest
// stream and not necessarily of the largest decoded file. The strict comparison keeps the first of
// two equal sizes; with no .js entry the key stays empty.
std::string largest_script() {
  const auto table = tw::embedded_asset_table();
  std::string best;
  std::size_t best_size = 0;
  for (const auto& e : table.entries) {
    if (e.key.ends_with(".js") && e.brotli.size() > best_size) {
      best = std::string(e.key);
      best_size = e.brotli.size();
    }
  }
  return best;
}

void BM_DecodeScriptBundle(benchmark::State& state) {
  const auto table = tw::embedded_asset_table();
  // The key is found before the timed loop, so the scan over the entries stays out of the measured
  // time.
  const std::string key = largest_script();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = table.get(key);
    bytes = data->size();
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["uncompressed_bytes"] = static_cast<double>(bytes);
  state.counters["compressed_bytes"] = static_cast<double>(table.find(key)->brotli.size());
}
BENCHMARK(BM_DecodeScriptBundle)->Unit(benchmark::kMillisecond);

void BM_ServeRootPage(benchmark::State& state) {
  const auto table = tw::embedded_asset_table();
  for (auto _ : state) benchmark::DoNotOptimize(tw::serve_asset(table, "/"));
}
BENCHMARK(BM_ServeRootPage)->Unit(benchmark::kMicrosecond);

void BM_LookupMiss(benchmark::State& state) {
  const auto table = tw::embedded_asset_table();
  // A miss still costs one full hash and one slot probe, since only the final key comparison can
  // tell that the key is absent.
  for (auto _ : state) benchmark::DoNotOptimize(table.find("/assets/index-missing.js"));
}
BENCHMARK(BM_LookupMiss);

}  // namespace

BENCHMARK_MAIN();
