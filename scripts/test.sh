#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (CTest), page unit tests (Vitest), end to end
# (the real window under Xvfb, driven through WebKitWebDriver).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
# The end-to-end tests aim the AI features at a loopback stand-in on this fixed port, let Capture
# follow redirects on the loopback page server, and start a loopback stand-in of the hosted
# backend at the address below; the shipped build does none of these.
scripts/build.sh -DTW_AI_BASE_URL=http://127.0.0.1:47831 -DTW_CAPTURE_ALLOW_LOOPBACK=ON \
  -DTW_BACKEND_URL=http://127.0.0.1:54329 -DTW_BACKEND_ANON_KEY=tw-standin-anon-key || exit 1

logs=$(mktemp -d)
status=0
export NO_COLOR=1 FORCE_COLOR=0

echo "== C++ tests"
(cd build && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest.log" || status=1

echo "== Page unit tests"
npx vitest run --passWithNoTests 2>&1 | tee "$logs/vitest.log" || status=1

echo "== End-to-end tests"
xvfb-run -a -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec node --test --test-concurrency=1 tests/e2e/' \
  2>&1 | tee "$logs/e2e.log" || status=1

# One closing line over all three runners (colour codes stripped first).
for f in "$logs"/*.log; do sed -i 's/\x1b\[[0-9;]*m//g' "$f"; done
ctest_fail=$(grep -oP 'tests passed, \K\d+(?= tests failed out of)' "$logs/ctest.log" | tail -1)
ctest_total=$(grep -oP 'tests failed out of \K\d+' "$logs/ctest.log" | tail -1)
ctest_fail=${ctest_fail:-0}
ctest_ok=$(( ${ctest_total:-0} - ctest_fail ))
vi_pass=$(grep -oP '^\s*Tests\s+(\d+ failed \| )?\K\d+(?= passed)' "$logs/vitest.log" | tail -1)
vi_fail=$(grep -oP '^\s*Tests\s+\K\d+(?= failed)' "$logs/vitest.log" | tail -1)
e2e_pass=$(grep -oP '^# pass \K\d+' "$logs/e2e.log" | tail -1)
e2e_fail=$(grep -oP '^# fail \K\d+' "$logs/e2e.log" | tail -1)
passed=$(( ctest_ok + ${vi_pass:-0} + ${e2e_pass:-0} ))
failed=$(( ctest_fail + ${vi_fail:-0} + ${e2e_fail:-0} ))
rm -rf "$logs"
if [ "$failed" -gt 0 ]; then status=1; fi
echo "all: $passed passed, $failed failed"
exit $status
