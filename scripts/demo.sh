#!/usr/bin/env bash
# The main job: set up, build the launcher and the packer, pack the sample
# installers, run each under Wine (quiet, then with its dialogs) and show
# what happened. Exits 1 when a step ends otherwise than the README says.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FVN_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
export FVN_BUILD=$build
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$root/samples/run-sample.sh"
