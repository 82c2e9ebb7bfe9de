#!/usr/bin/env bash
# Installs the Debian packages that the Windows cross-build and its Wine test runs need:
#   MinGW-w64 GCC (posix threads variant: std::thread/std::mutex work), binutils,
#   gendef (mingw-w64-tools), 64-bit Wine, and llvm-dlltool (llvm-14) for the MSVC import
#   library arbor.lib.
# Idempotent: asks dpkg first and runs apt-get only for what is missing.
set -euo pipefail

packages=(
  gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  mingw-w64-tools
  wine
  wine64
  cmake
  ninja-build
  llvm-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # The package lists may be absent on a fresh machine; refresh them when an install fails.
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || { $sudo apt-get update -q >/dev/null && \
         $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; }
fi

# The posix variant must be the one that x86_64-w64-mingw32-g++-posix names (it always is);
# the unsuffixed alternative is left as the system has it.
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool \
            x86_64-w64-mingw32-windres gendef llvm-dlltool-14 llvm-readobj-14; do
  command -v "$tool" >/dev/null || { echo "missing after install: $tool" >&2; exit 1; }
done
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || command -v wine >/dev/null \
  || { echo "missing after install: wine64" >&2; exit 1; }
echo "windows tools ok"
