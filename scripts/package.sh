#!/usr/bin/env bash
# Builds the release archives from lean Release builds (no tests, no examples) and tests
# them as a host developer uses them:
#   build-package/linux/arbor-<version>-linux-x86_64.tar.gz
#   build-package/windows/arbor-<version>-windows-x64.zip   (MinGW-w64 cross build)
# each with a .sha256 file beside it; the archive tests run in build-package/tests.
#   ARBOR_PACKAGE_DIR  output folder (default build-package)
#   JOBS               parallel jobs (default: cores, at most 8)
# Installs the tools on first use and caches LightGBM in .deps/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="${ARBOR_PACKAGE_DIR:-$root/build-package}"
cores="$(nproc 2>/dev/null || echo 2)"
jobs="${JOBS:-$((cores < 8 ? cores : 8))}"
step() { echo "== package: $*"; }

step "tools and LightGBM"
scripts/install_deps.sh
scripts/install_windows_tools.sh >/dev/null
scripts/fetch_lightgbm.sh >/dev/null
windows_lightgbm="$(scripts/fetch_lightgbm_windows.sh | tail -1)"
version="$(sed -n 's/^project(arbor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
lean=(-DCMAKE_BUILD_TYPE=Release -DARBOR_BUILD_TESTS=OFF -DARBOR_BUILD_EXAMPLES=OFF -DARBOR_BUILD_BENCH=OFF)

# build_archive NAME CMAKE-OPTIONS...: configures and builds out/NAME, runs CPack there.
build_archive() {
  local name="$1"; shift
  step "$name: configure, build, cpack"
  cmake -S . -B "$out/$name" "${generator[@]}" "${lean[@]}" "$@" >/dev/null
  cmake --build "$out/$name" -j "$jobs" >/dev/null
  rm -f "$out/$name"/arbor-*.{zip,tar.gz}{,.sha256}
  (cd "$out/$name" && cpack >/dev/null)
}
build_archive linux
build_archive windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
                      -DARBOR_LIGHTGBM_ROOT="$windows_lightgbm"
linux_archive="$out/linux/arbor-$version-linux-x86_64.tar.gz"
windows_archive="$out/windows/arbor-$version-windows-x64.zip"

step "archive tests"
cmake -S tests/package -B "$out/tests" "${generator[@]}" -DVERSION="$version" \
      -DLINUX_ARCHIVE="$linux_archive" -DWINDOWS_ARCHIVE="$windows_archive" \
      "-DBUILD_DIRS=$out/linux;$out/windows" >/dev/null
ctest --test-dir "$out/tests" --output-on-failure -j "$jobs"
step "done"
ls -l "$linux_archive" "$windows_archive"
