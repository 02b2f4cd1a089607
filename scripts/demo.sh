#!/usr/bin/env bash
# Installs what is missing, builds, starts an emulated camera on a loopback address and
# talks to it with the camera library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir="$root/build"
"$root/scripts/build.sh" "$build_dir"

camera_ip=${PAVEX_DEMO_IP:-127.0.0.2}
"$build_dir/emulator/app/pavex_emulator" camera --ip "$camera_ip" &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null; wait "$emulator_pid" 2>/dev/null || true' EXIT
sleep 0.5

"$build_dir/pavex_capture/pavex_capture" "$camera_ip"
