#!/usr/bin/env bash
# Fetches the pinned LightGBM release with pip into the ignored cache folder .deps/:
#   .deps/lightgbm-<version>/linux/{include,lib}   lib_lightgbm.so from the manylinux wheel,
#                                                   headers from the source distribution.
# Does nothing when the cache is already complete. Prints the prefix on its last line.
set -euo pipefail

LIGHTGBM_VERSION="${LIGHTGBM_VERSION:-$(cat "$(dirname "${BASH_SOURCE[0]}")/../cmake/lightgbm.version")}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ARBOR_DEPS_DIR:-$root/.deps}/lightgbm-$LIGHTGBM_VERSION"
prefix="$cache/linux"
python="${PYTHON:-python3}"

have_headers() { [ -f "$cache/include/LightGBM/c_api.h" ] && [ -f "$cache/include/LightGBM/export.h" ] && [ -f "$cache/include/LightGBM/arrow.h" ]; }

fetch_headers() {
  have_headers && return 0
  local tmp; tmp="$(mktemp -d)"
  # Only the release's own archive is fetched as source; its build tools come as wheels.
  "$python" -m pip download --quiet --no-deps --no-binary=lightgbm \
      "lightgbm==$LIGHTGBM_VERSION" -d "$tmp"
  mkdir -p "$cache"
  tar -xzf "$tmp/lightgbm-$LIGHTGBM_VERSION.tar.gz" -C "$cache" --strip-components=1 \
      "lightgbm-$LIGHTGBM_VERSION/include"
  cp "$tmp/lightgbm-$LIGHTGBM_VERSION.tar.gz" "$cache/"
  rm -rf "$tmp"
}

fetch_linux_library() {
  [ -f "$prefix/lib/lib_lightgbm.so" ] && return 0
  local tmp; tmp="$(mktemp -d)"
  "$python" -m pip download --quiet --no-deps --only-binary=:all: \
      --platform manylinux_2_28_x86_64 --python-version 3.11 \
      "lightgbm==$LIGHTGBM_VERSION" -d "$tmp"
  mkdir -p "$prefix/lib"
  "$python" - "$tmp" "$prefix/lib" <<'PY'
import glob, sys, zipfile
wheel = glob.glob(sys.argv[1] + "/lightgbm-*.whl")[0]
with zipfile.ZipFile(wheel) as z:
    with z.open("lightgbm/lib/lib_lightgbm.so") as src, open(sys.argv[2] + "/lib_lightgbm.so", "wb") as dst:
        dst.write(src.read())
PY
  rm -rf "$tmp"
}

fetch_headers
fetch_linux_library
mkdir -p "$prefix"
[ -e "$prefix/include" ] || ln -s ../include "$prefix/include"
echo "$prefix"
