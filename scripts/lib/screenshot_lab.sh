# shellcheck shell=bash
# The set-up the GUI screenshots share (sourced by <deliverable>/doc/make_screenshot.sh): two
# network namespaces joined by a veth pair, the program's side (h0, 192.168.1.1) and the
# cameras' side (c0, 192.168.1.2), emulated cameras started on the cameras' side, and the
# shot taken by the real window under Xvfb. Everything is removed on exit. Needs root,
# iproute2 and xvfb (xvfb-run).

# lab_up <name>: creates the namespaces <name>$$_host and <name>$$_cams and a work folder.
lab_up() {
  lab_host="$1$$_host"
  lab_cams="$1$$_cams"
  lab_work=$(mktemp -d)
  lab_pids=()
  trap lab_down EXIT
  ip netns add "$lab_host"
  ip netns add "$lab_cams"
  local ns
  for ns in "$lab_host" "$lab_cams"; do
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sh -c 'echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter; echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter'
  done
  ip link add h0 netns "$lab_host" type veth peer name c0 netns "$lab_cams"
  ip -n "$lab_host" addr add 192.168.1.1/24 dev h0
  ip -n "$lab_cams" addr add 192.168.1.2/24 dev c0
}

# lab_link_up: brings the pair up, once every address is on it.
lab_link_up() {
  ip -n "$lab_host" link set h0 up
  ip -n "$lab_cams" link set c0 up
}

# lab_start_camera <log file> <command...>: runs a command in the cameras' namespace.
lab_start_camera() {
  local log=$1
  shift
  ip netns exec "$lab_cams" "$@" > "$log" &
  lab_pids+=($!)
}

# lab_wait_for <log file> <text> [<log file> <text>...]: up to 5 s until every log holds its text.
lab_wait_for() {
  for _ in $(seq 50); do
    local ready=1
    local -a pairs=("$@")
    local i
    for ((i = 0; i < ${#pairs[@]}; i += 2)); do
      grep -q "${pairs[i + 1]}" "${pairs[i]}" || ready=0
    done
    [ "$ready" = 1 ] && return 0
    sleep 0.1
  done
}

# lab_shoot <screen WxHxD> <shooter> <arguments...>: runs the shooter in the program's
# namespace under Xvfb, from the work folder.
lab_shoot() {
  local screen=$1
  shift
  (cd "$lab_work" && ip netns exec "$lab_host" xvfb-run -a -s "-screen 0 $screen" \
    env QT_QPA_PLATFORM=xcb "$@" > /dev/null)
}

lab_down() {
  local pid
  for pid in "${lab_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns delete "$lab_host" 2>/dev/null || true
  ip netns delete "$lab_cams" 2>/dev/null || true
  rm -rf "$lab_work"
}
