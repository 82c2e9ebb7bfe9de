#!/usr/bin/env bash
# Builds the library and runs the demo host: trains on generated data through
# lgbm_train, saves the model, predicts held-out rows from the saved file
# through lgbm_predict and shows the end of the trace log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lane.sh"
build="${ARBOR_BUILD_DIR:-$root/build-demo}"
scripts/install_deps.sh build
scripts/fetch_lightgbm.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARBOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target arbor_demo
"$build/bin/arbor_demo" "$build/demo-output/model/demo_model.txt"
