#!/usr/bin/env bash
# Cross-builds arbor.dll and its test suite for Windows x86-64 with MinGW-w64
# (build-windows/) and runs the suite under Wine through CTest: the windows
# workflow preset, with one wineserver for the whole run. Called by
# scripts/test.sh --windows. Installs the tools on first use and caches the
# official LightGBM DLL in .deps/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"
scripts/install_deps.sh windows
scripts/fetch_lightgbm_windows.sh >/dev/null
# A Wine prefix of this build's own, and one wineserver for the whole run,
# stopped however the run ends.
export ARBOR_WINE_ROOT="${ARBOR_WINE_ROOT:-$root/build-windows/wine}"
trap 'scripts/wine_server.sh stop' EXIT
scripts/wine_server.sh start
cmake --workflow --preset windows
