#!/usr/bin/env bash
# build_lightgbm_windows.sh [shared|static]
# Cross-builds lib_lightgbm.dll of the pinned LightGBM release from its source distribution
# (cached by scripts/fetch_lightgbm.sh) with the posix-threads MinGW-w64 g++ and installs it
# into a prefix in the ignored cache folder .deps/:
#   .deps/lightgbm-<version>/windows-mingw-<runtime>/
#       include/  -> the release's headers
#       lib/      lib_lightgbm.dll.a (import library)
#       bin/      lib_lightgbm.dll and, for the shared runtime, the MinGW runtime DLLs it
#                 needs (libgomp-1.dll, libwinpthread-1.dll, libgcc_s_seh-1.dll, ...)
# Not the LightGBM that arbor uses (that is the official DLL, scripts/fetch_lightgbm_windows.sh):
# with GCC's OpenMP both runtimes below can hang at process exit after several host threads
# used LightGBM at once (libgomp's detach waits on a winpthreads lock held by a worker that
# ExitProcess ended; see docs/windows-lightgbm.md). Kept to compare and to reproduce that.
# Runtimes:
#   shared (default)  OpenMP, winpthreads and libgcc as the MinGW DLLs shipped beside it.
#   static            everything linked in; needs only system DLLs.
# Does nothing when the prefix is complete for the same options. Prints the prefix on its
# last line. Environment: LIGHTGBM_VERSION, ARBOR_DEPS_DIR, JOBS (default: the cores).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"

runtime="${1:-${LIGHTGBM_WINDOWS_RUNTIME:-shared}}"
case "$runtime" in shared|static) ;; *) echo "usage: $0 [shared|static]" >&2; exit 2 ;; esac

LIGHTGBM_VERSION="${LIGHTGBM_VERSION:-$(cat "$root/cmake/lightgbm.version")}"
cache="${ARBOR_DEPS_DIR:-$root/.deps}/lightgbm-$LIGHTGBM_VERSION"
prefix="${LIGHTGBM_WINDOWS_PREFIX:-$cache/windows-mingw-$runtime}"
src="$cache/src/lightgbm-$LIGHTGBM_VERSION"
build="$cache/build-windows-mingw-$runtime"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
cxx="$triple-g++-posix"
objdump="$triple-objdump"

for tool in "$cxx" "$triple-gcc-posix" "$objdump"; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install_deps.sh windows" >&2; exit 1; }
done

# LightGBM 4.7.0 needs CMake 3.28; Debian 12 has 3.25.
cmake="$(bash "$root/scripts/ensure_cmake.sh" 3.28 | tail -1)"

exclude="libgomp.a:libwinpthread.a:libpthread.a:libgcc.a:libgcc_eh.a:libstdc++.a"
cmake_args=(
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_CLI=OFF
  -DINSTALL_HEADERS=OFF
  -DUSE_OPENMP=ON
  # LightGBM writes its library into its source folder; keep each build's output apart.
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/out"
  -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$build/out"
  -DCMAKE_ARCHIVE_OUTPUT_DIRECTORY="$build/out"
)
if [ "$runtime" = static ]; then
  gomp_a="$("$cxx" -print-file-name=libgomp.a)"
  [ -f "$gomp_a" ] || { echo "libgomp.a not found" >&2; exit 1; }
  cmake_args+=(
    -DOpenMP_C_FLAGS=-fopenmp -DOpenMP_C_LIB_NAMES=gomp
    -DOpenMP_CXX_FLAGS=-fopenmp -DOpenMP_CXX_LIB_NAMES=gomp
    -DOpenMP_gomp_LIBRARY="$gomp_a"
    "-DCMAKE_SHARED_LINKER_FLAGS=-static -static-libgcc -static-libstdc++ -Wl,--exclude-libs,$exclude"
  )
else
  # LightGBM links libstdc++ statically on MinGW by itself; keep its symbols (and libgcc's
  # static parts) out of the export table. libgcc's unwinder comes as libgcc_s_seh-1.dll.
  cmake_args+=(
    "-DCMAKE_SHARED_LINKER_FLAGS=-shared-libgcc -Wl,--exclude-libs,$exclude"
  )
fi

stamp_text="lightgbm=$LIGHTGBM_VERSION runtime=$runtime $( { printf '%s\n' "${cmake_args[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-16)"
if [ -f "$prefix/bin/lib_lightgbm.dll" ] && [ -f "$prefix/lib/lib_lightgbm.dll.a" ] \
   && [ "$(cat "$prefix/.build-stamp" 2>/dev/null)" = "$stamp_text" ]; then
  echo "$prefix"; exit 0
fi

# Sources: the release's own archive.
[ -f "$cache/lightgbm-$LIGHTGBM_VERSION.tar.gz" ] || bash "$root/scripts/fetch_lightgbm.sh" >/dev/null
if [ ! -f "$src/.extracted" ]; then
  # Extract aside and move into place, so that two builds at once do not collide.
  mkdir -p "$cache/src"
  tmp="$(mktemp -d "$cache/src/.extract.XXXXXX")"
  tar -xzf "$cache/lightgbm-$LIGHTGBM_VERSION.tar.gz" -C "$tmp"
  touch "$tmp/lightgbm-$LIGHTGBM_VERSION/.extracted"
  if [ ! -f "$src/.extracted" ]; then
    rm -rf "$src"
    mv "$tmp/lightgbm-$LIGHTGBM_VERSION" "$src" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  [ -f "$src/.extracted" ] || { echo "could not extract the sources into $src" >&2; exit 1; }
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
log="$build.log"
echo "building lib_lightgbm.dll ($runtime runtime, -j$JOBS), log: $log" >&2
rm -rf "$build"
{
  "$cmake" -S "$src" -B "$build" "${generator[@]}" "${cmake_args[@]}" &&
  "$cmake" --build "$build" &&
  rm -rf "$prefix" &&
  "$cmake" --install "$build"
} >"$log" 2>&1 || { tail -40 "$log" >&2; echo "build failed, see $log" >&2; exit 1; }

dll="$prefix/bin/lib_lightgbm.dll"
[ -f "$dll" ] || { echo "install did not produce $dll" >&2; exit 1; }
if [ ! -f "$prefix/lib/lib_lightgbm.dll.a" ]; then
  bash "$root/scripts/make_import_library.sh" "$dll" "$prefix/lib"
fi

# The runtime DLLs the library imports, found in the MinGW trees (transitively).
search_dirs=("$(dirname "$("$cxx" -print-file-name=libgomp-1.dll)")" "/usr/$triple/lib" "/usr/$triple/bin")
copy_runtime_dlls() {
  local file="$1" name found d
  for name in $("$objdump" -p "$file" | awk '/DLL Name:/ {print $3}'); do
    [ -e "$prefix/bin/$name" ] && continue
    found=""
    for d in "${search_dirs[@]}"; do
      [ -f "$d/$name" ] && { found="$d/$name"; break; }
    done
    [ -n "$found" ] || continue  # a system DLL
    cp "$found" "$prefix/bin/$name"
    copy_runtime_dlls "$prefix/bin/$name"
  done
}
copy_runtime_dlls "$dll"
if [ "$runtime" = static ]; then
  extra="$(ls "$prefix/bin" | grep -v '^lib_lightgbm.dll$' || true)"
  [ -z "$extra" ] || { echo "static build needs runtime DLLs: $extra" >&2; exit 1; }
fi

# Exports must be LightGBM's own, not the runtimes' (a sign the exclusion above failed).
if "$objdump" -p "$dll" | grep -E '^\s+\[ *[0-9]+\] (GOMP_|omp_|pthread_|__gxx_personality|_Unwind_)' >/dev/null; then
  echo "warning: lib_lightgbm.dll exports runtime symbols" >&2
fi

[ -e "$prefix/include" ] || ln -s ../include "$prefix/include"
echo "$stamp_text" > "$prefix/.build-stamp"
echo "$prefix"
