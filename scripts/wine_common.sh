# Sourced by wine_run.sh and wine_server.sh: the private Wine environment of arbor's
# Windows test runs. Nothing is written outside ARBOR_WINE_ROOT.
#   ARBOR_WINE_ROOT      folder holding the prefix and a private HOME
#                        (default: ${TMPDIR:-/tmp}/arbor-wine-<uid>)
#   ARBOR_WINE_DLL_PATH  extra folders (':' or ';' separated, Unix paths) searched for DLLs

arbor_wine_root="${ARBOR_WINE_ROOT:-${TMPDIR:-/tmp}/arbor-wine-$(id -u)}"

arbor_find_wine() {
  local c
  for c in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)"; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  done
  echo "wine_run: no wine64 or wine found (run scripts/install_windows_tools.sh)" >&2
  return 1
}

arbor_find_wineserver() {
  local c
  for c in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null || true)"; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  done
  echo "wine_run: no wineserver found" >&2
  return 1
}

# A Unix path as a Windows path on Wine's Z: drive (which maps /).
arbor_win_path() {
  local p="$1"
  case "$p" in /*) ;; *) p="$(pwd)/$p" ;; esac
  p="Z:${p//\//\\}"
  printf '%s' "$p"
}

arbor_wine_env() {
  mkdir -p -m 700 "$arbor_wine_root"
  mkdir -p "$arbor_wine_root/home" "$arbor_wine_root/home/.cache" \
           "$arbor_wine_root/home/.config" "$arbor_wine_root/home/.local/share"
  export WINEPREFIX="$arbor_wine_root/prefix"
  export HOME="$arbor_wine_root/home"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export WINEARCH=win64
  export WINEDEBUG="${ARBOR_WINEDEBUG:--all}"
  # No Mono/Gecko installers, no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  # Headless: no window, no dialog.
  unset DISPLAY WAYLAND_DISPLAY
}

# Creates the prefix once (wineboot), serialised by a lock so that parallel test runs
# in a fresh prefix do not race. Quiet unless it fails. The registry files are written
# by wineserver later (when it exits), so the marker file says the prefix is complete.
# (Without 32-bit Wine, wineboot logs that syswow64\rundll32.exe fails: harmless.)
arbor_wine_init() {
  [ -f "$arbor_wine_root/prefix.ready" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ] && return 0
  local wine log
  wine="$(arbor_find_wine)" || return 1
  log="$arbor_wine_root/wineboot.log"
  (
    flock 9
    if [ ! -f "$arbor_wine_root/prefix.ready" ] || [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
      if ! WINEDEBUG=-all "$wine" wineboot --init >"$log" 2>&1 </dev/null; then
        echo "wine_run: wineboot failed in $WINEPREFIX, see $log" >&2
        exit 1
      fi
      [ -d "$WINEPREFIX/drive_c/windows/system32" ] || { echo "wine_run: prefix $WINEPREFIX not created, see $log" >&2; exit 1; }
      # wineboot's own server lingers a few seconds; a persistent one
      # (wine_server.sh start) cannot start before it has gone.
      "$(arbor_find_wineserver)" -w >/dev/null 2>&1 || true
      touch "$arbor_wine_root/prefix.ready"
    fi
  ) 9>"$arbor_wine_root/init.lock"
}
