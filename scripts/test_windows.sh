#!/usr/bin/env bash
# Cross-builds arbor.dll and its test suite for Windows x86-64 with MinGW-w64
# (build-windows/) and runs the suite under Wine through CTest. Called by
# scripts/test.sh --windows.
#   ARBOR_WINDOWS_BUILD_DIR  build folder (default build-windows)
#   ARBOR_LIGHTGBM_WINDOWS   LightGBM prefix to use instead of the cross-built one
#   JOBS                     parallel jobs (default: cores, at most 8)
# Installs the tools on first use and caches LightGBM in .deps/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${ARBOR_WINDOWS_BUILD_DIR:-$root/build-windows}"
cores="$(nproc 2>/dev/null || echo 2)"
jobs="${JOBS:-$((cores < 8 ? cores : 8))}"
started=$(date +%s)
step() { echo "== windows: $* ($(($(date +%s) - started)) s)"; }

step "tools"
scripts/install_deps.sh windows

# LightGBM's official Windows DLL from its win_amd64 wheel (docs/windows.md
# says why this one).
step "LightGBM"
prefix="${ARBOR_LIGHTGBM_WINDOWS:-$(scripts/fetch_lightgbm_windows.sh | tail -1)}"

step "configure and build"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARBOR_LIGHTGBM_ROOT="$prefix" >/dev/null
cmake --build "$build" -j "$jobs"

# A Wine prefix of this build's own, and one wineserver for the whole run,
# stopped however the run ends.
export ARBOR_WINE_ROOT="${ARBOR_WINE_ROOT:-$build/wine}"
trap 'scripts/wine_server.sh stop' EXIT
step "wineserver"
scripts/wine_server.sh start

step "ctest under Wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
step "done"
