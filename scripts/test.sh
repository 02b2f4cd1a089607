#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite with ctest.
# Usage: scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir=${1:-"$root/build"}
shift || true
"$root/scripts/build.sh" "$build_dir" "$@"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
