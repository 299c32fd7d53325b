#!/usr/bin/env bash
# Sets up, builds and starts Tidewright. Without a display it runs under Xvfb and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Settings a test run may have left in the build folder go back to the shipped values.
scripts/build.sh -UTW_AI_BASE_URL -UTW_CAPTURE_ALLOW_LOOPBACK
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tidewright under Xvfb (virtual screen :99, nothing visible)."
  exec xvfb-run -n 99 -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec ./build/tidewright'
fi
exec ./build/tidewright
