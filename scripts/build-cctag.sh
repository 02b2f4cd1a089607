#!/usr/bin/env bash
# Builds the optional CCTag library (CPU only) from its source archive and installs it into a
# prefix, for configuring the project with -DCMAKE_PREFIX_PATH=<prefix> -DPAVEX_WITH_CCTAG=ON.
#   scripts/build-cctag.sh ARCHIVE PREFIX
# ARCHIVE is the cctag-<version>.tar.gz source archive. Installs the Debian packages it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: scripts/build-cctag.sh ARCHIVE PREFIX" >&2
  exit 2
fi
archive=$(realpath "$1")
prefix=$(realpath -m "$2")
if [ ! -f "$archive" ]; then
  echo "build-cctag: no source archive at $archive" >&2
  exit 1
fi
if [ -f "$prefix/.built-from" ] && [ "$(cat "$prefix/.built-from")" = "$(sha256sum < "$archive")" ]; then
  echo "build-cctag: $prefix is up to date"
  exit 0
fi
"$root/scripts/install-deps.sh" --with-cctag

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar xzf "$archive" -C "$work"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
launcher=()
if command -v ccache > /dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCCTAG_WITH_CUDA=OFF -DCCTAG_BUILD_APPS=OFF -DCCTAG_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}"
cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build"
sha256sum < "$archive" > "$prefix/.built-from"
echo "build-cctag: installed into $prefix"
