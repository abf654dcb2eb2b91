#!/usr/bin/env bash
# start: create the private prefix once, then keep one wineserver running so
# each test start costs ~50 ms instead of ~600 ms. stop: end it once the last
# of the sessions sharing the prefix (parallel test runs) has stopped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

count_file="$WINEPREFIX.sessions"

# Changes the number of open sessions under a lock; prints the new number.
adjust_sessions() {
  exec 9>"$count_file.lock"
  flock 9
  local n
  n=$(cat "$count_file" 2>/dev/null || echo 0)
  n=$(( n + $1 ))
  [ "$n" -lt 0 ] && n=0
  echo "$n" > "$count_file"
  echo "$n"
  exec 9>&-
}

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX" "$WINE_HOME_SCRATCH"
    exec 8>"$WINEPREFIX.create.lock"
    flock 8
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # HOME elsewhere, or the prefix links the real home's folders.
      HOME="$WINE_HOME_SCRATCH" wineboot -i >/dev/null 2>&1
      HOME="$WINE_HOME_SCRATCH" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      wineserver -w
    fi
    exec 8>&-
    adjust_sessions 1 >/dev/null
    # Wine's helper processes inherit descriptors: keep them off the test's pipes.
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 100); do
      wine cmd /c exit </dev/null >/dev/null 2>&1 && break
      sleep 0.1
    done
    ;;
  stop)
    if [ "$(adjust_sessions -1)" -eq 0 ]; then
      wineserver -k >/dev/null 2>&1 || true
    fi
    ;;
  *)
    echo "usage: wine-session.sh start|stop" >&2; exit 2 ;;
esac
