# Sourced by wine_run.sh and wine_server.sh: the private Wine environment of arbor's
# Windows test runs. Nothing is written outside ARBOR_WINE_ROOT.
#   ARBOR_WINE_ROOT      folder holding the prefix, a private HOME and the wineserver's
#                        socket folder (default: ${TMPDIR:-/tmp}/arbor-wine-<uid>)
#   ARBOR_WINE_DLL_PATH  extra folders (':' or ';' separated, Unix paths) searched for DLLs

arbor_wine_root="${ARBOR_WINE_ROOT:-${TMPDIR:-/tmp}/arbor-wine-$(id -u)}"
case "$arbor_wine_root" in /*) ;; *) arbor_wine_root="$(pwd)/$arbor_wine_root" ;; esac

arbor_find_wine() {
  local c
  for c in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)"; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  done
  echo "wine_run: no wine64 or wine found (run scripts/install_deps.sh windows)" >&2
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
  mkdir -p "$arbor_wine_root/home/.cache" "$arbor_wine_root/home/.config" "$arbor_wine_root/home/.local/share"
  export WINEPREFIX="$arbor_wine_root/prefix"
  export HOME="$arbor_wine_root/home"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  # Debian's wineserver puts its socket folder in $TMPDIR/wine-XXXXXX; keep it in the root
  # too, unless the socket path would get too long for a Unix socket (108 bytes).
  if [ "${#arbor_wine_root}" -le 60 ]; then
    mkdir -p -m 700 "$arbor_wine_root/tmp"
    export TMPDIR="$arbor_wine_root/tmp"
  fi
  export WINEARCH=win64
  export WINEDEBUG="${ARBOR_WINEDEBUG:--all}"
  # No Mono/Gecko installers, no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  # Headless: no window, no dialog.
  unset DISPLAY WAYLAND_DISPLAY
}

# The wineserver's folder for the prefix (call after arbor_wine_env), or nothing.
arbor_wineserver_dir() {
  [ -f "$WINEPREFIX/wineserver" ] || return 0
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX") || return 0
  printf '%s/%s/server-%x-%x' "${TMPDIR:-/tmp}" "$(cat "$WINEPREFIX/wineserver")" "$dev" "$ino"
}

# Pid of the wineserver serving the prefix (its working folder is the server folder).
arbor_wineserver_pid() {
  local dir p
  dir="$(arbor_wineserver_dir)"
  [ -n "$dir" ] && [ -S "$dir/socket" ] || return 1
  for p in $(pgrep wineserver 2>/dev/null); do
    [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$dir" ] && { echo "$p"; return 0; }
  done
  return 1
}

# Starts the Wine session's background processes (services.exe, winedevice.exe, ...) with
# no terminal or pipe: they outlive the program that starts them and keep its stdout and
# stderr open, so a CTest run of that program would wait for them (about 3 s, or as long
# as a persistent wineserver lives).
arbor_wine_boot_session() {
  local wine; wine="$(arbor_find_wine)" || return 1
  "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}

# Creates the prefix once (wineboot), serialised by a lock so that parallel test runs
# in a fresh prefix do not race. Quiet unless it fails. The registry files are written
# by wineserver later (when it exits), so a marker file says the prefix is complete.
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
      # Let the server that wineboot started save the registry and exit, so that it is
      # neither mistaken for a persistent one nor left holding this shell's output.
      server="$(arbor_find_wineserver)" && "$server" -w </dev/null >/dev/null 2>&1 || true
      touch "$arbor_wine_root/prefix.ready"
    fi
  ) 9>"$arbor_wine_root/init.lock"
}
