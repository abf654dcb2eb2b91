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
minutes=${FVN_TEST_MINUTES:-70}
# A failed entry runs once more, so that one hiccup of Wine's does not fail
# the run; both attempts are in the output, and a fault fails twice.
# Whatever hangs, the tests end after $minutes minutes (CI allows 90 in all).
status=0
timeout --kill-after=30 "${minutes}m" \
  xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"$jobs" --repeat until-pass:2 "$@" 2>&1 \
  | tee "$build/ctest-output.log" || status=$?
[ "$status" -eq 124 ] && echo "test.sh: the tests did not end within $minutes minutes; stopped" >&2
# A second attempt that passed still points at a fault: name each one.
retried=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*.*/\1/p' "$build/ctest-output.log" | sort -u)
if [ -n "$retried" ]; then
  echo "test.sh: failed on the first attempt (see above):" $retried >&2
fi
exit "$status"
