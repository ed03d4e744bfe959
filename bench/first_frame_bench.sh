#!/usr/bin/env bash
# Goal: the shell's first frame within 500 ms of process start when started
# minimized (no splash). Runs the first_frame driver RUNS times (default 10)
# and prints each time and the median. Needs -DKORVESSA_BUILD_BENCH=ON.
#     bench/first_frame_bench.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
runs="${1:-10}"
cmake --build "$build" --target first_frame >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
times=()
for _ in $(seq "$runs"); do
  t="$("$build/bench/first_frame" | sed -n 's/first frame after \([0-9.]*\) ms/\1/p')"
  echo "$t ms"
  times+=("$t")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "median %.1f ms (goal: 500 ms)\n", m}'
