#!/usr/bin/env bash
# Fetches the official Windows x86-64 build of the pinned LightGBM release with pip
# (lib_lightgbm.dll from the win_amd64 wheel) into the ignored cache folder .deps/ and makes
# a MinGW import library for it. This is the LightGBM that arbor's Windows build links to
# (docs/windows-lightgbm.md says why):
#   .deps/lightgbm-<version>/windows/
#       include/   -> the release's headers (shared with the Linux prefix)
#       lib/       lib_lightgbm.dll.a (MinGW import library), lib_lightgbm.def
#       bin/       lib_lightgbm.dll (MSVC-built; imports vcomp140, msvcp140, vcruntime140(_1)
#                  and the UCRT: Wine has them as builtins, Windows from the VC++ runtime)
# Does nothing when the cache is already complete. Prints the prefix on its last line.
# Environment: LIGHTGBM_VERSION, ARBOR_DEPS_DIR, LIGHTGBM_WINDOWS_PREFIX, PYTHON.
set -euo pipefail

LIGHTGBM_VERSION="${LIGHTGBM_VERSION:-$(cat "$(dirname "${BASH_SOURCE[0]}")/../cmake/lightgbm.version")}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ARBOR_DEPS_DIR:-$root/.deps}/lightgbm-$LIGHTGBM_VERSION"
prefix="${LIGHTGBM_WINDOWS_PREFIX:-$cache/windows}"
python="${PYTHON:-python3}"

# SHA-256 of lib_lightgbm.dll in the win_amd64 wheel, per release.
declare -A dll_sha256=(
  [4.7.0]=7e366d2e49cd061aac3ab21676b2f99b0c7a758dc3e888d4b23812af1b7d301c
)

# Headers come from the source distribution, fetched by the Linux script.
[ -f "$cache/include/LightGBM/c_api.h" ] || bash "$root/scripts/fetch_lightgbm.sh" >/dev/null

fetch_dll() {
  [ -f "$prefix/bin/lib_lightgbm.dll" ] && return 0
  local tmp; tmp="$(mktemp -d)"
  "$python" -m pip download --quiet --disable-pip-version-check --no-deps --only-binary=:all: \
      --platform win_amd64 --python-version 3.11 \
      "lightgbm==$LIGHTGBM_VERSION" -d "$tmp"
  mkdir -p "$prefix/bin"
  "$python" - "$tmp" "$prefix/bin" <<'PY'
import glob, os, sys, zipfile
wheel = glob.glob(sys.argv[1] + "/lightgbm-*-win_amd64.whl")[0]
with zipfile.ZipFile(wheel) as z:
    with z.open("lightgbm/bin/lib_lightgbm.dll") as src, open(sys.argv[2] + "/lib_lightgbm.dll.part", "wb") as dst:
        dst.write(src.read())
PY
  rm -rf "$tmp"
  local want="${dll_sha256[$LIGHTGBM_VERSION]:-}" got
  got="$(sha256sum "$prefix/bin/lib_lightgbm.dll.part" | cut -d' ' -f1)"
  if [ -n "$want" ] && [ "$got" != "$want" ]; then
    rm -f "$prefix/bin/lib_lightgbm.dll.part"
    echo "lib_lightgbm.dll $LIGHTGBM_VERSION: sha256 $got, expected $want" >&2
    exit 1
  fi
  mv "$prefix/bin/lib_lightgbm.dll.part" "$prefix/bin/lib_lightgbm.dll"
}

# x86-64 exports are undecorated, so the export table is all dlltool needs.
make_import_library() {
  [ -f "$prefix/lib/lib_lightgbm.dll.a" ] && [ "$prefix/lib/lib_lightgbm.dll.a" -nt "$prefix/bin/lib_lightgbm.dll" ] && return 0
  bash "$root/scripts/make_import_library.sh" "$prefix/bin/lib_lightgbm.dll" "$prefix/lib"
}

fetch_dll
make_import_library
[ -e "$prefix/include" ] || ln -s ../include "$prefix/include"
echo "$prefix"
