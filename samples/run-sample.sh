#!/usr/bin/env bash
# Packs samples/basic into an installer and runs it under Wine: first quiet
# (console), then with its dialogs, prints what happened, then runs
# samples/vm. Each step ends as the README's demo table says, or this script
# says which did not and exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${FVN_BUILD:?}"
. "$here/../tests/support/wine-env.sh"
"$here/../tests/support/wine-session.sh" start
trap '"$here/../tests/support/wine-session.sh" stop' EXIT

out="$WINEPREFIX/drive_c/sample"
rm -rf "$out"; mkdir -p "$out/tmp" "$FVN_BUILD/artifacts"
rm -f "$FVN_BUILD/artifacts/demo-locate-dialog.png"
"$FVN_BUILD/host/ferrovane-pack" build --launcher "$FVN_BUILD/src/c/windows/launcher.exe" \
  --manifest "$here/basic/manifest.json" --output "$out/setup.exe"
"$FVN_BUILD/host/ferrovane-pack" inspect "$out/setup.exe"
windriver="$FVN_BUILD/tests/support/windriver/windriver.exe"
screenshot="$FVN_BUILD/artifacts/demo-locate-dialog.png"
failed=()

run() {  # title, expected exit code, windriver options..., -- command line
  local title=$1 expected=$2; shift 2
  echo; echo "=== $title"
  rm -f "$out"/tmp/fvn_nlog_*.log "$out/report.jsonl"
  FERROVANE_LOG=yes wine "$windriver" --report 'C:\sample\report.jsonl' --env 'TMP=C:\sample\tmp' \
    --env 'TEMP=C:\sample\tmp' "$@" &
  local pid=$! code=0
  if [ "$title" = "samples/basic: setup.exe" ]; then
    # The locate-or-download dialog (it has the Locate button, 1005) is up: keep a picture of it.
    for _ in $(seq 1 200); do
      if grep '"event":"window"' "$out/report.jsonl" 2>/dev/null | grep -q '"id":1005,"text":"Locate...","visible":true'; then
        sleep 0.3; import -window root "$screenshot" && echo "screenshot: $screenshot"; break
      fi
      sleep 0.05
    done
  fi
  wait "$pid" || code=$?
  echo "--- windows shown"
  python3 "$here/show-windows.py" "$out/report.jsonl"
  echo "--- log"
  cat "$out"/tmp/fvn_nlog_*.log
  echo "exit code: $code"
  [ "$code" -eq "$expected" ] || failed+=("$title: exit code $code, the README says $expected")
}

run "samples/basic: setup.exe -q" 83 -- 'C:\sample\setup.exe' -q
# Locate, give up in the file dialog, then Cancel in the dialog (a Cancel
# rule alone would fire on the progress dialog, whose caption is the same).
run "samples/basic: setup.exe" 1 --press-in-order --press-delay 1500 --press 'Locate...' \
  --press 'Locate java.exe=Cancel' --press 'Example Setup=Cancel' -- 'C:\sample\setup.exe'
[ -s "$screenshot" ] || failed+=("samples/basic: setup.exe: no screenshot of the locate-or-download dialog")

echo; echo "=== the main job: an installer that launches its Java side (samples/vm)"
"$here/vm/run-vm-sample.sh" || failed+=("samples/vm: see above")

echo
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'demo: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "demo: every step ended as the README says"
