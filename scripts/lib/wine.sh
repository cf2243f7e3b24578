# A Wine prefix of our own for one run: null graphics driver (windows without
# a display), no crash debugger, one persistent server.

WINE64=/usr/lib/wine/wine64
WINESERVER64=/usr/lib/wine/wineserver64

tessel_wine_prefix_create() {  # tessel_wine_prefix_create <dir>
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  "$WINESERVER64" -p >/dev/null 2>&1 </dev/null &
  "$WINE64" wineboot --init >/dev/null 2>&1 </dev/null || return 1
  tessel_wine_settings >/dev/null 2>&1 </dev/null || return 1
  # Under the server that ran wineboot, the desktop keeps the graphics
  # driver found before the setting above (none: no window can be created)
  # and RpcSs may fail to start (the desktop then holds up the exit of GUI
  # processes for 10 s). End it; the next server starts with the settings.
  "$WINESERVER64" -k >/dev/null 2>&1
  "$WINESERVER64" -w >/dev/null 2>&1
  return 0
}

# The prefix's settings: the null graphics driver and no crash debugger.
# Arguments go to each "reg add" (for example /reg:32 for the 32-bit view).
tessel_wine_settings() {  # tessel_wine_settings [reg add option...]
  local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f "$@" &&
    "$WINE64" reg add "$aedebug" /v Debugger /d 'C:\windows\no-such-debugger.exe' /f "$@" &&
    "$WINE64" reg add "$aedebug" /v Auto /d 1 /f "$@"
}

tessel_wine_server_start() {
  "$WINESERVER64" -p >/dev/null 2>&1 </dev/null &
  # Wait until the server answers.
  "$WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# Keeps Wine's desktop process for the rest of the run. Wine starts it for
# the first window in the prefix from the process that makes that window,
# and it keeps that process's error output open until the last window of
# any process goes: under ctest, a test whose program made the first window
# would run on until every other test's windows are gone. A holder of our
# own (Wine's notepad, output nowhere) starts it here instead.
tessel_wine_desktop_hold() {
  "$WINE64" notepad >/dev/null 2>&1 </dev/null &
  # Looked for twice: a desktop left from before may be ending (a second
  # after its last window) while the holder starts.
  tessel_wine_desktop_wait && sleep 2 && tessel_wine_desktop_wait && return 0
  echo "Wine's desktop process did not start" >&2
  return 1
}

tessel_wine_desktop_wait() {
  local i
  for i in $(seq 300); do
    tessel_wine_desktop_running && return 0
    sleep 0.1
  done
  return 1
}

tessel_wine_desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      return 0
  done
  return 1
}

tessel_wine_prefix_remove() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER64" -k >/dev/null 2>&1 || true
  "$WINESERVER64" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
