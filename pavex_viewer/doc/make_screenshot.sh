#!/usr/bin/env bash
# Takes doc/screenshot.png: the real window under Xvfb.
# The viewer runs in a network namespace of its own and finds, by discovery, emulated cameras
# that answer in another one; it connects to the first, which serves live frames of the
# emulated scene over the namespaces' link. Needs root, iproute2 and xvfb (xvfb-run).
# Usage: make_screenshot.sh <build folder>
set -euo pipefail

build=$(realpath "${1:?usage: make_screenshot.sh <build folder>}")
here=$(dirname "$(realpath "$0")")
cmake --build "$build" --target pavex_viewer_screenshot pavex_emulator
shooter="$build/pavex_viewer/pavex_viewer_screenshot"
emulator="$build/emulator/app/pavex_emulator"

host="viewshot$$_host"
cams="viewshot$$_cams"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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
# The emulated camera's own address, where it serves frames.
ip -n "$cams" addr add 192.168.1.20/24 dev c0
ip -n "$host" link set h0 up
ip -n "$cams" link set c0 up

ip netns exec "$cams" "$emulator" camera --ip 192.168.1.20 --rgb 1280x800 --gray 1280x800 \
  > "$work/camera.log" &
pids+=($!)
ip netns exec "$cams" "$emulator" netconfig \
  --camera mac=02:50:56:45:58:01,ip=192.168.1.20,type=Pavex-D1,device=c0 \
  --camera mac=02:50:56:45:58:04,ip=192.168.5.7,type=Pavex-D1,reply=broadcast,device=c0 \
  > "$work/netconfig.log" &
pids+=($!)
for _ in $(seq 50); do
  grep -q "netconfig: ready" "$work/netconfig.log" && grep -q "serving on" "$work/camera.log" && break
  sleep 0.1
done

cd "$work"
ip netns exec "$host" xvfb-run -a -s "-screen 0 1700x860x24" \
  env QT_QPA_PLATFORM=xcb "$shooter" "$here/screenshot.png" 192.168.1.20 > /dev/null
echo "wrote $here/screenshot.png"
