#!/bin/sh
# Times `ipwright_cmd --get-ip` for a camera behind the third of three interfaces (the other two
# lead to namespaces without the camera), in network namespaces made and removed here. Run as
# root; give two ipwright_cmd builds to compare them in one run:
#   IpWright/bench/third_interface_get.sh build/emulator/app/pavex_emulator CMD [CMD2 ...]
set -eu
emulator=$(realpath "$1")
shift
prefix="ipwbench$$"
host="${prefix}_host"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for ns in $(ip netns list | awk '{print $1}' | grep "^${prefix}_" || true); do
    ip netns delete "$ns"
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$host"
ip -n "$host" link set lo up
for i in 0 1 2; do
  ns="${prefix}_cam$i"
  ip netns add "$ns"
  ip link add "h$i" netns "$host" type veth peer name c0 netns "$ns"
  ip -n "$host" addr add "192.168.1$i.1/24" dev "h$i"
  ip -n "$ns" addr add "192.168.1$i.2/24" dev c0
  ip -n "$host" link set "h$i" up
  ip -n "$ns" link set c0 up
  mac="02:00:00:00:be:0$i"
  [ "$i" = 2 ] && mac="02:00:00:00:be:ee"
  ip netns exec "$ns" "$emulator" netconfig --camera "mac=$mac,ip=192.168.1$i.5,device=c0" \
    > "$work/emulator$i.log" &
  pids="$pids $!"
done
for i in 0 1 2; do
  until grep -q "netconfig: ready" "$work/emulator$i.log"; do sleep 0.05; done
done

for cmd in "$@"; do
  cmd=$(realpath "$cmd")
  for run in 1 2 3; do
    start=$(date +%s%N)
    ip netns exec "$host" sh -c "cd '$work' && '$cmd' --get-ip --mac 02:00:00:00:be:ee" \
      > "$work/out.txt"
    end=$(date +%s%N)
    grep -q "Camera Ip: 192.168.12.5" "$work/out.txt" || { echo "no answer from $cmd"; exit 1; }
    echo "$cmd run $run: $(((end - start) / 1000000)) ms"
  done
done
