#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test under Wine (GUI parts on
# a virtual X display). Extra arguments go to ctest (e.g. -R blackbox_entry).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FVN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
jobs=${FVN_TEST_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) + 1 ))}
exec xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"$jobs" "$@"
