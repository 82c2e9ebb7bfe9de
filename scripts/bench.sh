#!/usr/bin/env bash
# Builds the benchmark (build-bench, Release) and runs it: arbor against the
# same work done through LightGBM's C API directly, in one process, printed as
# a table of ratios. A few minutes on 2 cores.
#   scripts/bench.sh [--scale X] [--only CASE] [--no-memory] [--data DIR]
# Environment: BUILD_DIR (default build-bench), BENCH_TMPDIR (scratch folder
# for the trace log and the models, default BUILD_DIR/bench-tmp; keep it on
# the disk whose trace appends you want to measure), JOBS (default 8).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
jobs="${JOBS:-8}"
scratch="${BENCH_TMPDIR:-$build/bench-tmp}"

cmake -S "$root" -B "$build" -DARBOR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target arbor_bench -j "$jobs" >/dev/null

data="$root/bench/data"
if [ ! -f "$data/binary.train" ]; then
  echo "note: $data/binary.train is missing; the benchmark generates all of its data" >&2
fi

# A fresh scratch folder: the trace log starts empty and models are rewritten.
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
TMPDIR="$scratch" exec "$build/bin/arbor_bench" --data "$data" "$@"
