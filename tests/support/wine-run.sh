#!/usr/bin/env bash
# Runs one Windows program of the build under the private prefix (the
# emulator of cross-built test executables; test discovery may run it first).
# Its output goes through a file: a Wine helper it starts (the desktop
# process, when no window was open) inherits the descriptors and lives on,
# and a pipe it holds would keep the caller waiting.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
[ -f "$WINEPREFIX/system.reg" ] || "$here/wine-session.sh" create
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
wine "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit "$status"
