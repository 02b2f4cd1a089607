#!/usr/bin/env bash
# Configures and builds into a build folder. Usage: scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true
launcher=()
# A compiler cache, where the machine has one, makes repeated builds (CI's three) cheap.
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"  # hits across clones in other folders
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"  # and across their build folders
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
cmake --build "$build_dir"
