#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: packages already present are left alone; nothing is fetched when all are there.
# With --with-cctag it also installs what the optional CCTag library needs to build from source.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libopencv-dev libopencv-contrib-dev
  libeasyloggingpp-dev nlohmann-json3-dev
  qtbase5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 procps util-linux xvfb xauth locales fonts-wqy-microhei libgl1-mesa-dri
  clang-format clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  aravis-tools-cli gir1.2-aravis-0.8 python3-gi
)
if [ "${1:-}" = "--with-cctag" ]; then
  packages+=(
    libboost-atomic-dev libboost-chrono-dev libboost-date-time-dev libboost-filesystem-dev
    libboost-program-options-dev libboost-serialization-dev libboost-system-dev
    libboost-thread-dev libboost-timer-dev libboost-math-dev libboost-stacktrace-dev
    libeigen3-dev libtbb-dev
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
