#!/bin/sh
# Runs a graph benchmark in JavaScriptCore without a window (thread CPU time; WALL=1 for the clock):
#   bench/graph/jsc/run.sh [bench/graph/masks.ts]
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
entry=${1:-bench/graph/masks.ts}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/host" "$here/host.c" $(pkg-config --cflags --libs javascriptcoregtk-4.1)
cd "$root"
./node_modules/.bin/esbuild "$entry" --bundle --format=iife --inject:"$here/globals.js" --outfile="$work/bench.js" --log-level=error
"$work/host" "$work/bench.js"
