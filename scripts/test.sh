#!/usr/bin/env bash
# Builds the library and runs its test suite.
#   scripts/test.sh              the suite on Linux (build/)
#   scripts/test.sh --sanitize   the suite under AddressSanitizer and
#                                UndefinedBehaviorSanitizer (build-sanitize/)
#   scripts/test.sh --windows    the Windows DLL cross-built with MinGW-w64,
#                                its suite run under Wine (build-windows/)
# Installs missing Debian packages and fetches LightGBM on first use.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mode="${1:-}"
jobs="$(nproc 2>/dev/null || echo 2)"
# The Windows DLL, cross-built and tested under Wine, has its own script.
[ "$mode" = --windows ] && exec scripts/test_windows.sh

scripts/install_deps.sh test ${mode:+sanitize}
scripts/fetch_lightgbm.sh >/dev/null

case "$mode" in
  "")
    build="${ARBOR_BUILD_DIR:-$root/build}"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ;;
  --sanitize)
    build="${ARBOR_BUILD_DIR:-$root/build-sanitize}"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DARBOR_SANITIZE=address,undefined >/dev/null
    # LightGBM's own OpenMP runtime is not instrumented; its one-off
    # allocations at exit are not ours.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    ;;
  *)
    echo "usage: $0 [--sanitize|--windows]" >&2
    exit 2
    ;;
esac
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs"
