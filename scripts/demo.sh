#!/usr/bin/env bash
# Installs what is missing, builds, starts an emulated camera on a loopback address at
# 1920 x 1200 and drives it with the `pavex` command line: what the camera is, a setting
# changed and read back, and frames of every view captured into an output folder (float32
# depth TIFF, image PNG, colour-mapped depth PNG, binary PLY and PCD point clouds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir="$root/build"
"$root/scripts/build.sh" "$build_dir"

camera_ip=${PAVEX_DEMO_IP:-127.0.0.2}
output=${PAVEX_DEMO_OUTPUT:-"$root/demo_output"}
"$build_dir/emulator/app/pavex_emulator" camera --ip "$camera_ip" --gray 1920x1200 --rgb 1920x1200 &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null; wait "$emulator_pid" 2>/dev/null || true' EXIT

# Wait until the camera accepts connections.
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/$camera_ip/8080") 2>/dev/null; then break; fi
  sleep 0.1
done

pavex="$build_dir/pavex_cli/pavex"
cd "$root"
run() {
  echo
  echo "\$ pavex $*"
  "$pavex" "$@"
}
run info "$camera_ip"
run set "$camera_ip" exposure 15000
run get "$camera_ip" exposure
for mode in 0 1 2; do
  run capture "$camera_ip" --mode "$mode" --count 2 --format tiff,png,ply,pcd --out "$output"
done
echo
echo "demo: output in $output (open mode1_0001_points.ply in a point-cloud viewer to see the scene," \
  "mode1_0001_depth_colour.png for the depth)"
