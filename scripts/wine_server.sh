#!/usr/bin/env bash
# wine_server.sh start|stop|status|clean
# start:  creates arbor's Wine prefix if needed and starts a persistent wineserver for it,
#         so that each following wine_run.sh call skips the server start-up
#         (a trivial program: about 0.9 s -> 0.08 s).
# stop:   ends that wineserver and every Wine process of the prefix, and waits until they
#         are gone. Safe to call when nothing runs.
# status: says whether a wineserver runs for the prefix (exit 1 when not).
# clean:  stop, then delete ARBOR_WINE_ROOT.
# Same environment variables as wine_run.sh (ARBOR_WINE_ROOT).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine_common.sh
. "$here/wine_common.sh"

arbor_wine_env
server="$(arbor_find_wineserver)"

case "${1:-}" in
  start)
    arbor_wine_init
    if ! arbor_wineserver_pid >/dev/null; then
      # -p: stay up after the last Wine process ends (until -k). The server puts itself in
      # the background.
      "$server" -p </dev/null >/dev/null 2>&1
      arbor_wine_boot_session
    fi
    ;;
  stop)
    if [ -d "$WINEPREFIX" ] && arbor_wineserver_pid >/dev/null; then
      "$server" -k </dev/null >/dev/null 2>&1 || true
      # Wait for the server to save the registry and exit.
      "$server" -w </dev/null >/dev/null 2>&1 || true
    fi
    ;;
  status)
    if pid="$(arbor_wineserver_pid)"; then echo "running, pid $pid ($WINEPREFIX)"; else echo "stopped ($WINEPREFIX)"; exit 1; fi
    ;;
  clean)
    "$0" stop
    rm -rf "$arbor_wine_root"
    ;;
  *)
    echo "usage: wine_server.sh start|stop|status|clean" >&2; exit 2 ;;
esac
