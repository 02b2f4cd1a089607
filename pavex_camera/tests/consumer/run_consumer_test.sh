#!/bin/bash
# Installs the SDK from a build folder into a temporary prefix, builds the consumer project
# against it with find_package and, separately, with pkg-config, and captures from an
# emulated camera on a free loopback address with both.
#   run_consumer_test.sh BUILD_DIR CONSUMER_SOURCE EMULATOR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 source=$2 emulator=$3 flags=${4:-}

work=$(mktemp -d)
emulator_pid=
cleanup() {
  if [[ -n $emulator_pid ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" --component sdk > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
if [[ ! -f $prefix/include/pavex/pcamera.h || ! -f $prefix/include/pavex/camera.hpp ]]; then
  echo "the interface's headers were not installed into $prefix"
  exit 1
fi
# Only the interface, the C++ layer and the wire records they show; the network library's
# public header shows its protocol texts (pavex/protocol/netconfig_codec.h).
for header in $(cd "$prefix/include/pavex" && find . -type f | sed 's|^\./||'); do
  case $header in
    pcamera.h | camera.hpp | settings.hpp | network.hpp | log.hpp | frame_time.hpp | stream.hpp | camera_records.h | protocol/netconfig_codec.h) ;;
    *) echo "an internal header was installed: $prefix/include/pavex/$header"; exit 1 ;;
  esac
done
# Read whole before matching: grep -q leaving early would end objdump with SIGPIPE, which
# pipefail would report as a failure.
headers=$(objdump -p "$prefix/lib/libpavexcam.so")
if ! grep -q 'SONAME *libpavexcam\.so\.[0-9]' <<< "$headers"; then
  echo "libpavexcam.so has no versioned SONAME"
  exit 1
fi

echo "== find_package"
cmake -S "$source" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" > "$work/configure.log"
cmake --build "$work/with-cmake" > "$work/build.log"

echo "== pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 $flags "$source/camera_main.cpp" -o "$work/consumer_pkgconfig" \
  $(pkg-config --cflags --libs pavexcam) -Wl,-rpath,"$prefix/lib"

# A free loopback address: the first one the emulated camera can bind.
log=$work/emulator.log
for host in $(seq 2 254); do
  ip=127.0.131.$host
  "$emulator" camera --ip "$ip" --gray 64x40 --rgb 82x51 > "$log" 2>&1 &
  emulator_pid=$!
  while kill -0 "$emulator_pid" 2>/dev/null && ! grep -q "serving on" "$log"; do sleep 0.05; done
  if grep -q "serving on" "$log"; then break; fi
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=
done
[[ -n $emulator_pid ]] || { echo "no free loopback address"; exit 1; }

"$work/with-cmake/consumer_camera" "$ip"
"$work/with-cmake/consumer_pcamera" "$ip"
"$work/consumer_pkgconfig" "$ip"
echo "consumer project: all captures done"
