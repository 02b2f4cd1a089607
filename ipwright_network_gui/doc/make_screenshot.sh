#!/usr/bin/env bash
# Takes doc/screenshot.png: the real window under Xvfb, listing emulated cameras that answer
# in a network namespace of their own. Needs root, iproute2, xvfb (xvfb-run) and, for the
# Chinese texts, a CJK font (fonts-wqy-microhei).
# Usage: make_screenshot.sh <build folder>
set -euo pipefail

build=$(realpath "${1:?usage: make_screenshot.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
cmake --build "$build" --target ipwright_network_gui_screenshot pavex_emulator
shooter="$build/ipwright_network_gui/ipwright_network_gui_screenshot"
emulator="$build/emulator/app/pavex_emulator"

host="guishot$$_host"
cams="guishot$$_cams"
work=$(mktemp -d)
emulator_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; fi
  ip netns delete "$host" 2>/dev/null || true
  ip netns delete "$cams" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$host"
ip netns add "$cams"
for ns in "$host" "$cams"; do
  ip -n "$ns" link set lo up
  ip netns exec "$ns" sh -c 'echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter; echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter'
done
ip link add h0 netns "$host" type veth peer name c0 netns "$cams"
ip -n "$host" addr add 192.168.1.1/24 dev h0
ip -n "$cams" addr add 192.168.1.2/24 dev c0
ip -n "$host" link set h0 up
ip -n "$cams" link set c0 up

ip netns exec "$cams" "$emulator" netconfig \
  --camera mac=00:1a:2b:3c:4d:01,ip=192.168.1.20,type=Pavex-D1,device=c0 \
  --camera mac=00:1a:2b:3c:4d:02,ip=192.168.1.100,type=Pavex-D1,device=c0 \
  --camera mac=00:1a:2b:3c:4d:03,ip=192.168.1.57,type=Pavex-L2,device=c0 \
  --camera mac=00:1a:2b:3c:4d:04,ip=192.168.5.7,type=Pavex-D1,reply=broadcast,device=c0 \
  > "$work/emulator.log" &
emulator_pid=$!
for _ in $(seq 50); do
  grep -q "netconfig: ready" "$work/emulator.log" && break
  sleep 0.1
done

cd "$work"
ip netns exec "$host" xvfb-run -a -s "-screen 0 1280x800x24" \
  env QT_QPA_PLATFORM=xcb "$shooter" "$here/screenshot.png" > /dev/null
echo "wrote $here/screenshot.png"
