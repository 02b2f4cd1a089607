#!/usr/bin/env bash
# Regenerates the README's pictures of `pavex`: the colour-mapped depth of the emulated scene
# and its point cloud rendered offscreen.
#   pavex_cli/doc/make_pictures.sh [BUILD_DIR]   (built with pavex, pavex_emulator and
#                                                  pavex_render_points)
set -euo pipefail
doc=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$doc/../.." && pwd)
build=${1:-"$root/build"}
pavex="$build/pavex_cli/pavex"
emulator="$build/emulator/app/pavex_emulator"
render="$build/pavex_cli/pavex_render_points"
work=$(mktemp -d)
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The first loopback address of 127.0.9.2-254 that the emulated camera can take.
for host in $(seq 2 254); do
  ip=127.0.9.$host
  "$emulator" camera --ip "$ip" --gray 640x400 --rgb 640x400 > "$work/emulator.log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 50); do
    grep -q "serving on" "$work/emulator.log" && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "serving on" "$work/emulator.log" && break
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=
done
[ -n "$emulator_pid" ] || { echo "no free loopback address" >&2; exit 1; }

cd "$work"
"$pavex" capture "$ip" --mode 2 --format png,ply --out frames
cp frames/mode2_0001_depth_colour.png "$doc/depth_colour.png"
"$render" frames/mode2_0001_points.ply "$doc/point_cloud.png" 640 400
echo "pictures: $doc/depth_colour.png $doc/point_cloud.png"
