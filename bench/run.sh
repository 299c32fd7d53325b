#!/usr/bin/env bash
# Runs the benchmarks against the build in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
./build/bench/bench_assets --benchmark_min_time=0.5
./build/bench/bench_http_cancel
xvfb-run -a -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec node bench/startup/run.mjs --runs "$0"' "${1:-10}"
