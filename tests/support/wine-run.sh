#!/usr/bin/env bash
# Runs one Windows program of the build under the private prefix (the
# emulator of cross-built test executables; test discovery may run it first).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
[ -f "$WINEPREFIX/system.reg" ] || "$here/wine-session.sh" create
exec wine "$@"
