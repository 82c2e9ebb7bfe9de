#!/usr/bin/env bash
# wine_server.sh start|stop|status|clean
# start: creates arbor's Wine prefix if needed and starts a persistent wineserver for it, so
#        that each following wine_run.sh call skips the server start-up (about 3 s -> 0.3 s).
# stop:  ends that wineserver and every Wine process of the prefix, and waits until they
#        are gone. Safe to call when nothing runs.
# clean: stop, then delete ARBOR_WINE_ROOT and the prefix's server socket folder
#        (Debian's Wine keeps it as /tmp/wine-XXXXXX, named in $WINEPREFIX/wineserver).
# Same environment variables as wine_run.sh (ARBOR_WINE_ROOT).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine_common.sh
. "$here/wine_common.sh"

arbor_wine_env
server="$(arbor_find_wineserver)"

running() {
  # wineserver -k exits non-zero when no server runs for the prefix; probe with signal 0.
  "$server" -k0 >/dev/null 2>&1
}

case "${1:-}" in
  start)
    arbor_wine_init
    # -p: stay up after the last Wine process ends (until -k). The server puts itself in
    # the background; its output is not wanted.
    "$server" -p </dev/null >/dev/null 2>&1
    # The first program of a new server starts Wine's system processes (services.exe,
    # winedevice.exe, ...), which inherit its standard output and keep it open for the
    # server's life: under CTest, whose pipe then never closes, that first test would
    # run into its timeout. Start them here, attached to /dev/null.
    "$(arbor_find_wine)" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    if [ -d "$WINEPREFIX" ]; then
      "$server" -k >/dev/null 2>&1 || true
      # Wait for the server to save the registry and exit.
      "$server" -w >/dev/null 2>&1 || true
    fi
    ;;
  clean)
    "$0" stop
    if [ -f "$WINEPREFIX/wineserver" ]; then
      sockdir="${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver")"
      case "$sockdir" in */wine-?*) rm -rf "$sockdir" ;; esac
    fi
    rm -rf "$arbor_wine_root"
    ;;
  status)
    if running; then echo "running ($WINEPREFIX)"; else echo "stopped ($WINEPREFIX)"; exit 1; fi
    ;;
  *)
    echo "usage: wine_server.sh start|stop|status|clean" >&2; exit 2 ;;
esac
