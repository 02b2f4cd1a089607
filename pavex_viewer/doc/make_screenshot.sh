#!/usr/bin/env bash
# Takes doc/screenshot_1366x768.png and doc/screenshot_1920x1080.png: the real window filling
# an Xvfb screen of that size.
# The viewer runs in a network namespace of its own and finds, by discovery, emulated cameras
# that answer in another one; it connects to the first, which serves live frames of the
# emulated scene over the namespaces' link. Needs root, iproute2 and xvfb (xvfb-run).
# Usage: make_screenshot.sh <build folder>
set -euo pipefail

build=$(realpath "${1:?usage: make_screenshot.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
# shellcheck source=../../scripts/lib/screenshot_lab.sh
source "$here/../../scripts/lib/screenshot_lab.sh"
cmake --build "$build" --target pavex_viewer_screenshot pavex_emulator
shooter="$build/pavex_viewer/pavex_viewer_screenshot"
emulator="$build/emulator/app/pavex_emulator"

lab_up viewshot
# The emulated camera's own address, where it serves frames.
ip -n "$lab_cams" addr add 192.168.1.20/24 dev c0
lab_link_up

lab_start_camera "$lab_work/camera.log" \
  "$emulator" camera --ip 192.168.1.20 --rgb 1280x800 --gray 1280x800
lab_start_camera "$lab_work/netconfig.log" "$emulator" netconfig \
  --camera mac=02:50:56:45:58:01,ip=192.168.1.20,type=Pavex-D1,device=c0 \
  --camera mac=02:50:56:45:58:04,ip=192.168.5.7,type=Pavex-D1,reply=broadcast,device=c0
lab_wait_for "$lab_work/netconfig.log" "netconfig: ready" "$lab_work/camera.log" "serving on"

for screen in 1366x768 1920x1080; do
  lab_shoot "${screen}x24" "$shooter" "$here/screenshot_$screen.png" 192.168.1.20
  echo "wrote $here/screenshot_$screen.png"
done
