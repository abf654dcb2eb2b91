#!/usr/bin/env bash
# Packs samples/basic into an installer and runs it under Wine: first quiet
# (console), then with its progress dialog, and prints what happened.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${FVN_BUILD:?}"
. "$here/../tests/support/wine-env.sh"
"$here/../tests/support/wine-session.sh" start
trap '"$here/../tests/support/wine-session.sh" stop' EXIT

out="$WINEPREFIX/drive_c/sample"
rm -rf "$out"; mkdir -p "$out/tmp"
"$FVN_BUILD/host/ferrovane-pack" build --launcher "$FVN_BUILD/src/c/windows/launcher.exe" \
  --manifest "$here/basic/manifest.json" --output "$out/setup.exe"
"$FVN_BUILD/host/ferrovane-pack" inspect "$out/setup.exe"
windriver="$FVN_BUILD/tests/support/windriver/windriver.exe"

run() {  # title, windriver options..., -- command line
  local title=$1; shift
  echo; echo "=== $title"
  rm -f "$out"/tmp/fvn_nlog_*.log
  set +e
  FERROVANE_LOG=yes wine "$windriver" --report 'C:\sample\report.jsonl' --env 'TMP=C:\sample\tmp' \
    --env 'TEMP=C:\sample\tmp' "$@"
  echo "exit code: $?"
  set -e
  echo "--- windows shown"
  grep '"event":"window"' "$out/report.jsonl" | sed 's/"rect":\[[^]]*\],//' || echo "(none)"
  echo "--- log"
  cat "$out"/tmp/fvn_nlog_*.log
}

run "quiet run: setup.exe -q" -- 'C:\sample\setup.exe' -q
run "GUI run: setup.exe (the error box is answered with OK)" --press OK --press-delay 1500 -- 'C:\sample\setup.exe'

echo; echo "=== the main job: an installer that launches its Java side (samples/vm)"
"$here/vm/run-vm-sample.sh"
