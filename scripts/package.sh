#!/usr/bin/env bash
# Builds the release archives from Release builds (the package-linux and
# package-windows workflow presets: the Linux one with Zig for glibc 2.28 and
# the suite run against it, the Windows one library only) and tests them as
# a host developer uses them:
#   build-package/linux/arbor-<version>-linux-x86_64.tar.gz
#   build-package/windows/arbor-<version>-windows-x64.zip   (MinGW-w64 cross build)
# and the Python wheel of each archive's libraries (scripts/build_wheel.py):
#   build-package/linux/arbor-<version>-py3-none-manylinux_2_28_x86_64.whl
#   build-package/windows/arbor-<version>-py3-none-win_amd64.whl
# each with a .sha256 file beside it; the archive tests run in build-package/tests.
# Installs the tools on first use and caches LightGBM in .deps/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"
out="$root/build-package"
step() { echo "== package: $*"; }

step "tools and LightGBM"
scripts/install_deps.sh package
scripts/fetch_lightgbm.sh >/dev/null
scripts/fetch_lightgbm_windows.sh >/dev/null
version="$(sed -n 's/^#define ARBOR_VERSION_STRING "\([0-9.]*\)"$/\1/p' include/arbor.h)"

mkdir -p "$out"
# A Linux build folder configured before its preset named the glibc 2.28 toolchain starts afresh.
grep -qs '^ARBOR_ZIG_CC:' "$out/linux/CMakeCache.txt" || rm -rf "$out/linux/CMakeCache.txt" "$out/linux/CMakeFiles"
for platform in linux windows; do
  step "$platform: configure, build, cpack"
  rm -f "$out/$platform"/arbor-*.{zip,tar.gz,whl}{,.sha256}
  # The Linux workflow runs the suite against the archive's build: its output on failure.
  cmake --workflow --preset "package-$platform" >"$out/$platform.log" 2>&1 || { tail -150 "$out/$platform.log"; exit 1; }
done
linux_archive="$out/linux/arbor-$version-linux-x86_64.tar.gz"
windows_archive="$out/windows/arbor-$version-windows-x64.zip"

step "Python wheels"
linux_wheel="$(python3 scripts/build_wheel.py --archive "$linux_archive" --out "$out/linux")"
windows_wheel="$(python3 scripts/build_wheel.py --archive "$windows_archive" --out "$out/windows")"

step "archive tests"
cmake -S tests/package -B "$out/tests" -G Ninja -DVERSION="$version" \
      -DLINUX_ARCHIVE="$linux_archive" -DWINDOWS_ARCHIVE="$windows_archive" \
      -DLINUX_WHEEL="$linux_wheel" -DWINDOWS_WHEEL="$windows_wheel" \
      "-DBUILD_DIRS=$out/linux;$out/windows" -DLINUX_HOST_COMPILER="$out/linux/zig-toolchain/cc" >/dev/null
ctest --test-dir "$out/tests" --output-on-failure
step "done"
ls -l "$linux_archive" "$windows_archive" "$linux_wheel" "$windows_wheel"
