#!/usr/bin/env bash
# Runs one Windows program of the build under the private prefix (the
# emulator of cross-built test executables).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
exec wine "$@"
