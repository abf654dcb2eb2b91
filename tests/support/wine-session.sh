#!/usr/bin/env bash
# start: create the private prefix once, then keep one wineserver running so
# each test start costs ~50 ms instead of ~600 ms. stop: end it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX" "$WINE_HOME_SCRATCH"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # HOME elsewhere, or the prefix links the real home's folders.
      HOME="$WINE_HOME_SCRATCH" wineboot -i >/dev/null 2>&1
      HOME="$WINE_HOME_SCRATCH" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      wineserver -w
    fi
    # Wine's helper processes inherit descriptors: keep them off the test's pipes.
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 100); do
      wine cmd /c exit </dev/null >/dev/null 2>&1 && break
      sleep 0.1
    done
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-session.sh start|stop" >&2; exit 2 ;;
esac
