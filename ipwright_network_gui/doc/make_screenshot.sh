#!/usr/bin/env bash
# Takes doc/screenshot.png: the real window under Xvfb, listing emulated cameras that answer
# in a network namespace of their own. Needs root, iproute2, xvfb (xvfb-run) and, for the
# Chinese texts, a CJK font (fonts-wqy-microhei).
# Usage: make_screenshot.sh <build folder>
set -euo pipefail

build=$(realpath "${1:?usage: make_screenshot.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
# shellcheck source=../../scripts/lib/screenshot_lab.sh
source "$here/../../scripts/lib/screenshot_lab.sh"
cmake --build "$build" --target ipwright_network_gui_screenshot pavex_emulator
shooter="$build/ipwright_network_gui/ipwright_network_gui_screenshot"
emulator="$build/emulator/app/pavex_emulator"

lab_up guishot
lab_link_up

lab_start_camera "$lab_work/emulator.log" "$emulator" netconfig \
  --camera mac=00:1a:2b:3c:4d:01,ip=192.168.1.20,type=Pavex-D1,device=c0 \
  --camera mac=00:1a:2b:3c:4d:02,ip=192.168.1.100,type=Pavex-D1,device=c0 \
  --camera mac=00:1a:2b:3c:4d:03,ip=192.168.1.57,type=Pavex-L2,device=c0 \
  --camera mac=00:1a:2b:3c:4d:04,ip=192.168.5.7,type=Pavex-D1,reply=broadcast,device=c0
lab_wait_for "$lab_work/emulator.log" "netconfig: ready"

lab_shoot 1280x800x24 "$shooter" "$here/screenshot.png"
echo "wrote $here/screenshot.png"
