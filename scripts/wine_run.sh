#!/usr/bin/env bash
# wine_run.sh PROGRAM.exe [ARGS...]
# Runs a Windows program under 64-bit Wine in arbor's private prefix and exits with the
# program's exit code. Used as CMAKE_CROSSCOMPILING_EMULATOR and by hand.
#   ARBOR_WINE_ROOT      prefix + private HOME (default ${TMPDIR:-/tmp}/arbor-wine-<uid>)
#   ARBOR_WINE_DLL_PATH  folders with DLLs the program needs (':' or ';' separated);
#                        the program's own folder is searched too. Unset: the bin/ of the
#                        repository's LightGBM prefix .deps/lightgbm-<version>/windows
#   ARBOR_WINEDEBUG      WINEDEBUG for the run (default -all; err+module shows why a DLL
#                        failed to load: a missing DLL otherwise exits 53 without a word)
# Run scripts/wine_server.sh start first to keep one wineserver up for many runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine_common.sh
. "$here/wine_common.sh"

[ $# -ge 1 ] || { echo "usage: wine_run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }
exe="$1"; shift

arbor_wine_env
arbor_wine_init
wine="$(arbor_find_wine)"
# Without a running wineserver the program would start the session's background
# processes, which would inherit its output (see wine_common.sh).
arbor_wineserver_pid >/dev/null || arbor_wine_boot_session

winepath_list=""
add_dir() {
  [ -n "$1" ] || return 0
  local w; w="$(arbor_win_path "$1")"
  winepath_list="${winepath_list:+$winepath_list;}$w"
}
case "$exe" in */*) add_dir "$(cd "$(dirname "$exe")" && pwd)" ;; esac
if [ -z "${ARBOR_WINE_DLL_PATH+set}" ]; then
  ARBOR_WINE_DLL_PATH="${ARBOR_DEPS_DIR:-$here/../.deps}/lightgbm-${LIGHTGBM_VERSION:-$(cat "$here/../cmake/lightgbm.version")}/windows/bin"
  [ -d "$ARBOR_WINE_DLL_PATH" ] && ARBOR_WINE_DLL_PATH="$(cd "$ARBOR_WINE_DLL_PATH" && pwd)" || ARBOR_WINE_DLL_PATH=""
fi
IFS=':;' read -r -a extra <<< "${ARBOR_WINE_DLL_PATH}"
for d in "${extra[@]}"; do add_dir "$d"; done
export WINEPATH="$winepath_list${WINEPATH:+;$WINEPATH}"

# The loader exits with the program's exit code (a missing DLL: 53).
exec "$wine" "$exe" "$@"
