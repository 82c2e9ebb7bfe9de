#!/usr/bin/env bash
# Installs the Debian packages that a lane needs, only those that are missing.
#   scripts/install_deps.sh [LANE...] [PACKAGE...]
# Lanes: build (the library and the demo; always included), test (the suite
# and the example hosts), sanitize, windows (MinGW-w64 and Wine), fuzz, tsan,
# package (the release archives). Any other word is taken as a package name.
# Needs root (or sudo) when something is missing; does nothing otherwise.
set -euo pipefail

build=(cmake make g++ pkg-config python3 python3-pip python3-venv libgomp1 binutils nlohmann-json3-dev)
test=(libgtest-dev mono-mcs mono-runtime default-jdk-headless libjna-java golang-go rustc cargo)
sanitize=(libgtest-dev clang-14 libclang-rt-14-dev)
windows=(libgtest-dev llvm-14 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
         mingw-w64-x86-64-dev mingw-w64-tools wine wine64 ninja-build)
fuzz=(libgtest-dev clang-14 libclang-rt-14-dev libomp-14-dev)
tsan=(libgtest-dev clang-14 libclang-rt-14-dev)
package=(llvm-14 ninja-build gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
         mingw-w64-x86-64-dev mingw-w64-tools wine wine64)
# The Linux archive's build runs the suite (GoogleTest's sources, the binding hosts), both
# builds make the Java binding's jar, the archive tests build every binding from the
# unpacked archives, and the Linux archive is tried in a Debian 11 userland.
package+=(libgtest-dev mono-mcs mono-runtime default-jdk-headless libjna-java golang-go rustc cargo debootstrap)

wanted=("${build[@]}")
for word in "$@"; do
  case "$word" in
    build) ;;
    test) wanted+=("${test[@]}") ;;
    sanitize) wanted+=("${sanitize[@]}") ;;
    windows) wanted+=("${windows[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    tsan) wanted+=("${tsan[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    *) wanted+=("$word") ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "missing packages (run as root): ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
