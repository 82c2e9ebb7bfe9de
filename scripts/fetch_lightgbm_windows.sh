#!/usr/bin/env bash
# Fetches the official Windows x86-64 build of the pinned LightGBM release with pip
# (lib_lightgbm.dll from the win_amd64 wheel) into the ignored cache folder .deps/ and makes
# a MinGW import library for it:
#   .deps/lightgbm-<version>/windows-official/
#       include/   -> the release's headers (shared with the Linux prefix)
#       lib/       lib_lightgbm.dll.a (MinGW import library), lib_lightgbm.def
#       bin/       lib_lightgbm.dll (MSVC-built; needs vcomp140, msvcp140, vcruntime140(_1)
#                  and the UCRT, which Wine provides as builtins)
# Does nothing when the cache is already complete. Prints the prefix on its last line.
# Override the prefix with LIGHTGBM_WINDOWS_OFFICIAL_PREFIX.
set -euo pipefail

LIGHTGBM_VERSION="${LIGHTGBM_VERSION:-4.7.0}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ARBOR_DEPS_DIR:-$root/.deps}/lightgbm-$LIGHTGBM_VERSION"
prefix="${LIGHTGBM_WINDOWS_OFFICIAL_PREFIX:-$cache/windows-official}"
python="${PYTHON:-python3}"
dlltool="${DLLTOOL:-x86_64-w64-mingw32-dlltool}"

# Headers come from the source distribution, fetched by the Linux script.
[ -f "$cache/include/LightGBM/c_api.h" ] || bash "$root/scripts/fetch_lightgbm.sh" >/dev/null

fetch_dll() {
  [ -f "$prefix/bin/lib_lightgbm.dll" ] && return 0
  local tmp; tmp="$(mktemp -d)"
  "$python" -m pip download --quiet --no-deps --only-binary=:all: \
      --platform win_amd64 --python-version 3.11 \
      "lightgbm==$LIGHTGBM_VERSION" -d "$tmp"
  mkdir -p "$prefix/bin"
  "$python" - "$tmp" "$prefix/bin" <<'PY'
import glob, os, sys, zipfile
wheel = glob.glob(sys.argv[1] + "/lightgbm-*-win_amd64.whl")[0]
with zipfile.ZipFile(wheel) as z:
    with z.open("lightgbm/bin/lib_lightgbm.dll") as src, open(sys.argv[2] + "/lib_lightgbm.dll.part", "wb") as dst:
        dst.write(src.read())
os.replace(sys.argv[2] + "/lib_lightgbm.dll.part", sys.argv[2] + "/lib_lightgbm.dll")
PY
  rm -rf "$tmp"
}

# The export table lists undecorated C names on x86-64, so a .def written from it
# gives dlltool all it needs; gendef would do the same.
make_import_library() {
  [ -f "$prefix/lib/lib_lightgbm.dll.a" ] && [ "$prefix/lib/lib_lightgbm.dll.a" -nt "$prefix/bin/lib_lightgbm.dll" ] && return 0
  mkdir -p "$prefix/lib"
  bash "$root/scripts/make_import_library.sh" "$prefix/bin/lib_lightgbm.dll" "$prefix/lib"
}

fetch_dll
make_import_library
[ -e "$prefix/include" ] || ln -s ../include "$prefix/include"
echo "$prefix"
