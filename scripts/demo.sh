#!/usr/bin/env bash
# Installs what is missing, builds, starts an emulated camera on a loopback address at
# 1920 x 1200 and captures from it end to end: depth, images and point clouds of every view
# land in an output folder.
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

cd "$root"
"$build_dir/pavex_capture/pavex_capture" "$camera_ip" "$output"
echo "demo: output in $output (open points_mode1.ply in a point-cloud viewer to see the scene)"
