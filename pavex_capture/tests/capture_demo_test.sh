#!/usr/bin/env bash
# The demo's capture program against an emulated camera on a loopback address of its own:
# every view's depth (float TIFF), image (PNG) and point cloud (binary PLY) must be written.
set -euo pipefail
emulator=$1
capture=$2
work=$(mktemp -d)
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The first address of 127.0.4.2-254 that the emulated camera can bind.
for host in $(seq 2 254); do
  ip=127.0.4.$host
  "$emulator" camera --ip "$ip" --gray 160x100 --rgb 200x124 > "$work/emulator.log" 2>&1 &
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
[ -n "$emulator_pid" ] || { echo "no free loopback address"; exit 1; }

cd "$work"
"$capture" "$ip" out > capture.log
cat capture.log
for mode in 0 1 2; do
  for file in "depth_mode$mode.tiff" "points_mode$mode.ply"; do
    [ -s "out/$file" ] || { echo "missing out/$file"; exit 1; }
  done
  head -c 200 "out/points_mode$mode.ply" | grep -aq "format binary_little_endian 1.0" ||
    { echo "points_mode$mode.ply is not a binary PLY"; exit 1; }
done
[ -s out/brightness_mode0.png ] && [ -s out/colour_mode1.png ] && [ -s out/colour_mode2.png ]
# The scene fills the whole 160 x 100 gray view: every point has depth and is kept, those on
# the centre row and column (with a zero coordinate) too.
points=$(sed -n 's/.*points_mode0.ply (\([0-9]*\) points).*/\1/p' capture.log)
[ "${points:-0}" -eq 16000 ] || { echo "unexpected point count $points"; exit 1; }
grep -q "disconnected (result 0)" capture.log
# No camera answers there: a failure, and no empty output folder left behind.
if "$capture" 127.255.255.254 unreachable > /dev/null 2>&1; then echo "no failure"; exit 1; fi
[ ! -e unreachable ] || { echo "an output folder was made for an unreachable camera"; exit 1; }
echo "capture demo: 1 passed, 0 failed"
