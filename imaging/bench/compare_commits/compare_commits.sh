#!/bin/bash
# Mode-1 post-processing of two commits' kernels, frame by frame in turn in one process (see
# alternate.cpp), then again with the two builds' places swapped: which build is linked first
# alone moves the times by a few per cent, and the swap cancels that out.
# Usage: compare_commits.sh [REV_OLD (HEAD~1)] [REV_NEW (HEAD)] [frames (300)] [steps (3)]
# A revision of "." is the working tree. Needs only g++; builds in a temporary folder.
set -euo pipefail
usage="usage: $0 [REV_OLD (HEAD~1)] [REV_NEW (HEAD)] [frames (300)] [steps: 1 undistort, 2 re-project, 3 both]"
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  echo "$usage"
  exit 0
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(git -C "$here" rev-parse --show-toplevel)"
old="${1:-HEAD~1}" new="${2:-HEAD}" frames="${3:-300}" steps="${4:-3}"
for rev in "$old" "$new"; do
  if [ "$rev" != . ] && ! git -C "$root" rev-parse --quiet --verify "$rev^{commit}" >/dev/null; then
    echo "$0: no such commit: $rev" >&2
    echo "$usage" >&2
    exit 2
  fi
done
if ! [[ "$frames" =~ ^[1-9][0-9]*$ ]] || ! [[ "$steps" =~ ^[123]$ ]]; then
  echo "$usage" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
flags=(-O2 -g -DNDEBUG -std=c++17 -ffp-contract=off -fno-fast-math -pthread)
parts=(imaging/include imaging/src/kernels protocol/camera/include)

# build REV NAME VARIANT: the kernels of REV as variant a or b, objects in $work/NAME-VARIANT
build() {
  local rev="$1" tree="$work/$2" objects="$work/$2-$3"
  mkdir -p "$tree" "$objects"
  if [ ! -d "$tree/imaging" ]; then
    if [ "$rev" = . ]; then
      (cd "$root" && tar -cf - "${parts[@]}") | tar -xf - -C "$tree"
    else
      git -C "$root" archive "$rev" "${parts[@]}" | tar -xf - -C "$tree"
    fi
  fi
  for source in "$tree"/imaging/src/kernels/*.cpp "$here/mode1_variant.cpp"; do
    g++ "${flags[@]}" -I"$tree/imaging/include" -I"$tree/protocol/camera/include" \
      -Dkernels="kernels_$3" -DVARIANT="$3" -c "$source" \
      -o "$objects/$(basename "$source" .cpp).o"
  done
}
# Two builds at a time; a failed one stops the script.
build_pair() {
  build "$1" "$2" "$3" & local first=$!
  build "$4" "$5" "$6" & local second=$!
  wait "$first" && wait "$second"
}
build_pair "$old" old a "$new" new b
build_pair "$old" old b "$new" new a
g++ "${flags[@]}" "$here/alternate.cpp" "$work"/old-a/*.o "$work"/new-b/*.o -o "$work/old-first"
g++ "${flags[@]}" "$here/alternate.cpp" "$work"/new-a/*.o "$work"/old-b/*.o -o "$work/new-first"
echo "old = $old, new = $new, $frames frames each"
echo -n "a = old, b = new: "
"$work/old-first" "$frames" "$steps" | tee "$work/first.txt"
echo -n "a = new, b = old: "
"$work/new-first" "$frames" "$steps" | tee "$work/second.txt"
ratio() { sed -n 's/.*b \/ a \([0-9.]*\).*/\1/p' "$1"; }
awk -v x="$(ratio "$work/first.txt")" -v y="$(ratio "$work/second.txt")" \
  'BEGIN { printf "new / old, both orders: %.3f\n", sqrt(x / y) }'
