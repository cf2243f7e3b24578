# A Wine prefix of our own for one run: null graphics driver (windows without
# a display), no crash debugger, one persistent server.

WINE64=/usr/lib/wine/wine64
WINESERVER64=/usr/lib/wine/wineserver64

tessel_wine_prefix_create() {  # tessel_wine_prefix_create <dir>
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  "$WINESERVER64" -p >/dev/null 2>&1 </dev/null &
  "$WINE64" wineboot --init >/dev/null 2>&1 </dev/null || return 1
  "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /d 'C:\windows\no-such-debugger.exe' /f >/dev/null 2>&1 &&
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /d 1 /f >/dev/null 2>&1 || return 1
  # Under the server that ran wineboot, the desktop keeps the graphics
  # driver found before the setting above (none: no window can be created)
  # and RpcSs may fail to start (the desktop then holds up the exit of GUI
  # processes for 10 s). End it; the next server starts with the settings.
  "$WINESERVER64" -k >/dev/null 2>&1
  "$WINESERVER64" -w >/dev/null 2>&1
  return 0
}

tessel_wine_server_start() {
  "$WINESERVER64" -p >/dev/null 2>&1 </dev/null &
  # Wait until the server answers.
  "$WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

tessel_wine_prefix_remove() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER64" -k >/dev/null 2>&1 || true
  "$WINESERVER64" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
