#!/usr/bin/env bash
# ensure_cmake.sh [MIN_VERSION]
# Prints the path of a cmake at least MIN_VERSION (default 3.28, what LightGBM 4.7.0 needs).
# Uses the system cmake when it is new enough (Debian 12 has 3.25), otherwise installs
# CMake from PyPI into a virtual environment in the ignored cache folder .deps/tools/.
set -euo pipefail
min="${1:-3.28}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${ARBOR_DEPS_DIR:-$root/.deps}/tools/cmake-venv"
pinned="${ARBOR_CMAKE_PIP_VERSION:-3.31.6}"
python="${PYTHON:-python3}"

new_enough() {
  local v; v="$("$1" --version 2>/dev/null | awk 'NR==1 {print $3}')" || return 1
  [ -n "$v" ] && [ "$(printf '%s\n%s\n' "$min" "$v" | sort -V | head -1)" = "$min" ]
}

if command -v cmake >/dev/null && new_enough "$(command -v cmake)"; then
  command -v cmake; exit 0
fi
if [ -x "$venv/bin/cmake" ] && new_enough "$venv/bin/cmake"; then
  echo "$venv/bin/cmake"; exit 0
fi
echo "installing cmake $pinned from PyPI into $venv" >&2
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check "cmake==$pinned"
new_enough "$venv/bin/cmake" || { echo "cmake in $venv is older than $min" >&2; exit 1; }
echo "$venv/bin/cmake"
