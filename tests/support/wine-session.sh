#!/usr/bin/env bash
# start: create the private prefix once, then keep one wineserver running so
# each test start costs ~50 ms instead of ~600 ms. stop: end it once the last
# of the sessions sharing the prefix (parallel test runs) has stopped.
# create: the prefix alone, for Wine runs outside a session (test discovery).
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

create_prefix() {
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
}

# A server that an earlier Wine run started on demand (test discovery) ends
# whenever the prefix falls idle, and the clients its exit catches hang or
# die: the first session replaces it with a persistent one. wineserver -p
# returns once its socket is ready, or fails while another server runs.
start_server() {
  local sessions=$1
  for _ in $(seq 1 10); do
    # Wine's helper processes inherit descriptors: keep them off the test's pipes.
    setsid -w wineserver -p </dev/null >/dev/null 2>&1 && return 0
    [ "$sessions" -gt 1 ] && return 0  # the persistent server of a parallel session
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
  done
  echo "wine-session: no persistent wineserver could be started" >&2
  return 1
}

case "${1:-}" in
  create)
    create_prefix
    ;;
  start)
    create_prefix
    start_server "$(adjust_sessions 1)"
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
    echo "usage: wine-session.sh create|start|stop" >&2; exit 2 ;;
esac
