#!/usr/bin/env bash
# tsan.sh: the tests of many host threads at once under ThreadSanitizer.
#
# LightGBM's OpenMP runtime is not instrumented, and its thread pool floods
# ThreadSanitizer with reports about memory it hands between its own threads.
# So this lane builds LightGBM from the pinned release's source distribution
# without OpenMP, itself instrumented for ThreadSanitizer, into the ignored
# cache folder (skipped when already there):
#   .deps/lightgbm-<version>/linux-noomp-tsan/{include,lib}
# then builds the library with its unit and API tests with -fsanitize=thread
# against that prefix in build-tsan/ and runs them: above all the tests of
# many host threads training, predicting and logging at once, the trace log
# file and the once-per-process step. Any ThreadSanitizer report fails the run.
#
# Left out: the corpus replays, and Predict.BadModelFilesGiveLightGBMsMessage,
# whose unterminated model file LightGBM's reader scans past its buffer (the
# instrumented LightGBM reports it as a heap use after free; docs/fuzzing.md).
#
# Environment: TSAN_TESTS (ctest -R pattern, default all), TSAN_EXCLUDE (ctest -E
# pattern), JOBS (default: nproc, at most 8), ARBOR_BUILD_DIR (default
# build-tsan), LIGHTGBM_VERSION, ARBOR_DEPS_DIR.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
[ "$jobs" -le 8 ] || jobs=8
LIGHTGBM_VERSION="${LIGHTGBM_VERSION:-$(cat "$(dirname "${BASH_SOURCE[0]}")/../cmake/lightgbm.version")}"
cache="${ARBOR_DEPS_DIR:-$root/.deps}/lightgbm-$LIGHTGBM_VERSION"
prefix="$cache/linux-noomp-tsan"
src="$cache/src/lightgbm-$LIGHTGBM_VERSION"
lgbm_build="$cache/build-linux-noomp-tsan"
build="${ARBOR_BUILD_DIR:-$root/build-tsan}"
tests="${TSAN_TESTS:-.}"
exclude="${TSAN_EXCLUDE:-^(fuzz_replay_.*|Predict\.BadModelFilesGiveLightGBMsMessage)\$}"

scripts/install_deps.sh tsan
scripts/fetch_lightgbm.sh >/dev/null

build_lightgbm() {
  local stamp_text
  # Change the stamp with the options below, so that a cached build is redone.
  stamp_text="lightgbm=$LIGHTGBM_VERSION openmp=off cli=off sanitize=thread build=RelWithDebInfo"
  if [ -f "$prefix/lib/lib_lightgbm.so" ] && [ "$(cat "$prefix/.build-stamp" 2>/dev/null)" = "$stamp_text" ]; then
    return 0
  fi
  if [ ! -f "$src/.extracted" ]; then
    # Extract aside and move into place, so that two builds at once do not collide.
    mkdir -p "$cache/src"
    local tmp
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
  # LightGBM 4.7.0 needs CMake 3.28; Debian 12 has 3.25.
  local cmake generator=() log="$lgbm_build.log"
  cmake="$(bash "$root/scripts/ensure_cmake.sh" 3.28 | tail -1)"
  command -v ninja >/dev/null && generator=(-G Ninja)
  echo "building lib_lightgbm.so without OpenMP, for ThreadSanitizer (-j$jobs), log: $log" >&2
  rm -rf "$lgbm_build"
  {
    "$cmake" -S "$src" -B "$lgbm_build" "${generator[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DUSE_OPENMP=OFF -DBUILD_CLI=OFF -DINSTALL_HEADERS=OFF \
      -DUSE_SANITIZER=ON -DENABLED_SANITIZERS=thread \
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$lgbm_build/out" \
      -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$lgbm_build/out" \
      -DCMAKE_ARCHIVE_OUTPUT_DIRECTORY="$lgbm_build/out" &&
    "$cmake" --build "$lgbm_build" --parallel "$jobs" &&
    rm -rf "$prefix" &&
    "$cmake" --install "$lgbm_build"
  } >"$log" 2>&1 || { tail -40 "$log" >&2; echo "LightGBM build failed, see $log" >&2; exit 1; }
  [ -f "$prefix/lib/lib_lightgbm.so" ] || { echo "install did not produce $prefix/lib/lib_lightgbm.so" >&2; exit 1; }
  if nm -D "$prefix/lib/lib_lightgbm.so" | grep -q ' U \(GOMP_\|omp_\)'; then
    echo "lib_lightgbm.so in $prefix still uses OpenMP" >&2; exit 1
  fi
  [ -e "$prefix/include" ] || ln -s ../include "$prefix/include"
  echo "$stamp_text" > "$prefix/.build-stamp"
}

build_lightgbm
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARBOR_SANITIZE=thread \
  -DARBOR_LIGHTGBM_ROOT="$prefix" -DARBOR_BUILD_EXAMPLES=OFF -DARBOR_TEST_GROUPS= >/dev/null
cmake --build "$build" -j "$jobs"
# halt_on_error: the first report ends the test with exit code 66, which fails it.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
cd "$build"
ctest --output-on-failure -j "$jobs" --no-tests=error -R "$tests" -E "$exclude"
