#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UndefinedBehaviorSanitizer, the
# in-memory socket layer instead of sockets) in build-fuzz and runs each for the given number
# of seconds, starting from its seed corpus in the repository plus what earlier runs found
# (build-fuzz/fuzz-corpus/). Prints the executions per harness; fails when any harness
# crashes, leaving the input in build-fuzz/findings/<harness>/.
# Usage: scripts/fuzz.sh [seconds per harness, default 60] [harness names...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$root/build-fuzz"

"$root/scripts/install-deps.sh"

# name, target folder in the build, seed corpus, largest input in bytes
harnesses=(
  "pavexcam_replies_fuzzer pavex_cam/fuzz pavex_cam/fuzz/camera_replies_corpus 16384"
  "pavexcam_records_fuzzer pavex_cam/fuzz pavex_cam/fuzz/camera_records_corpus 4096"
  "ipwright_replies_fuzzer IpWright/sdk/fuzz IpWright/sdk/fuzz/netconfig_replies_corpus 512"
  "ipwright_config_fuzzer IpWright/sdk/fuzz IpWright/sdk/fuzz/config_file_corpus 1024"
  "ipwright_operations_fuzzer IpWright/sdk/fuzz IpWright/sdk/fuzz/operations_corpus 2048"
  "ipwright_frames_fuzzer IpWright/sdk/fuzz IpWright/sdk/fuzz/link_layer_frames_corpus 2048"
  "eye_hand_info_fuzzer pavex_cam_example/fuzz pavex_cam_example/fuzz/eye_hand_info_corpus 1024"
  "line_laser_wire_fuzzer raysight_sdk/fuzz raysight_sdk/fuzz/line_laser_wire_corpus 8192"
  "raysight_calibration_file_fuzzer raysight/fuzz raysight/fuzz/calibration_file_corpus 1024"
  "pavex_gev_gvcp_fuzzer pavex_gev/fuzz pavex_gev/fuzz/gvcp_corpus 2048"
)
selected=("$@")

launcher=()
if command -v ccache > /dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DPAVEX_FUZZ=ON -DPAVEX_SANITIZE=address -DPAVEX_BUILD_TESTS=OFF -DPAVEX_BUILD_BENCHMARKS=OFF \
  "-DPAVEX_SKIP_COMPONENTS=emulator;ipwright_cmd;enumerate;ipwright_network_gui;pavex_capture" \
  > "$build.configure.log"

targets=()
for entry in "${harnesses[@]}"; do
  read -r name _ _ _ <<< "$entry"
  if [ ${#selected[@]} -eq 0 ] || [[ " ${selected[*]} " == *" $name "* ]]; then targets+=("$name"); fi
done
cmake --build "$build" --target "${targets[@]}"

failed=()
for entry in "${harnesses[@]}"; do
  read -r name folder seeds max_len <<< "$entry"
  [[ " ${targets[*]} " == *" $name "* ]] || continue
  corpus="$build/fuzz-corpus/$name"
  findings="$build/findings/$name"
  log="$build/findings/$name.log"
  mkdir -p "$corpus" "$findings"
  # Run inside the findings folder: the camera library writes its log file to the working
  # directory. Standard output of the code under test is closed (-close_fd_mask=1).
  status=0
  (cd "$findings" && "$build/$folder/$name" -max_total_time="$seconds" -max_len="$max_len" \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$root/$seeds") > "$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    echo "$name: CRASH after ${executions:-?} executions; input and log in $findings/"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -n 8 || true
    failed+=("$name")
  else
    echo "$name: ${executions:-?} executions in $seconds s, no crash"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
