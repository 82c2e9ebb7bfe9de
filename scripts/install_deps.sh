#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example hosts
# need, only those that are missing. Needs root (or sudo) when something is
# missing; does nothing otherwise.
set -euo pipefail

# --- packages (one per line; append new ones here) ---
packages=(
  cmake
  make
  g++
  pkg-config
  python3
  python3-pip
  python3-venv
  libgtest-dev
  libgomp1
  binutils
  mono-mcs
  mono-runtime
  clang-14
  libclang-rt-14-dev
)
# --- end of packages ---

missing=()
for package in "${packages[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "missing packages (run as root): ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
