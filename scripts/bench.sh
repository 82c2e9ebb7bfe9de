#!/usr/bin/env bash
# Builds the benchmark (the bench workflow preset: build-bench, Release) and
# runs it: arbor against the same work done through LightGBM's C API
# directly, in one process, printed as a table of ratios. A few minutes on 2
# cores.
#   scripts/bench.sh [--scale X] [--only CASE] [--no-memory] [--data DIR]
# Environment: BENCH_TMPDIR (scratch folder for the trace log and the models,
# default build-bench/bench-tmp; keep it on the disk whose trace appends you
# want to measure), JOBS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"
build="$root/build-bench"
scratch="${BENCH_TMPDIR:-$build/bench-tmp}"

scripts/install_deps.sh build
scripts/fetch_lightgbm.sh >/dev/null
cmake --workflow --preset bench >/dev/null

# A fresh scratch folder: the trace log starts empty and models are rewritten.
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
TMPDIR="$scratch" exec "$build/bin/arbor_bench" --data "$root/bench/data" "$@"
