#!/usr/bin/env bash
# tsan.sh: the tests of many host threads at once under ThreadSanitizer.
#
# LightGBM's OpenMP runtime is not instrumented, and its thread pool floods
# ThreadSanitizer with reports about memory it hands between its own threads.
# So this lane (the tsan workflow preset) builds LightGBM from the pinned
# release's source distribution without OpenMP, itself instrumented for
# ThreadSanitizer (cmake/LightGBMSource.cmake, inside build-tsan/), then the
# library with its unit and API tests with -fsanitize=thread, and runs them:
# above all the tests of many host threads training, predicting and logging
# at once, the trace log file and the once-per-process step. Any
# ThreadSanitizer report fails the run.
#
# Left out (the tsan test preset): the corpus replays.
#
# Environment: TSAN_TESTS (ctest -R pattern, default all), TSAN_EXCLUDE (ctest
# -E pattern in place of the preset's), TSAN_OPTIONS (added to the preset's),
# JOBS (default: the cores).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"
scripts/install_deps.sh tsan
scripts/fetch_lightgbm.sh >/dev/null
if [ -z "${TSAN_TESTS:-}${TSAN_EXCLUDE:-}" ]; then
  exec cmake --workflow --preset tsan
fi
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan ${TSAN_TESTS:+-R "$TSAN_TESTS"} ${TSAN_EXCLUDE:+-E "$TSAN_EXCLUDE"}
