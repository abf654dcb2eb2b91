#!/usr/bin/env bash
# The main job end to end: lays out a Java runtime home with the test VM
# (tests/support/testvm) where the runtime search finds it, packs the
# sample installer whose runtime jar is a test VM script, and runs it under
# Wine, quiet and with its progress dialog. Shows the runtime chosen, the VM
# options, main's arguments and the Java side's output, and keeps a
# screenshot of the progress dialog part-way in $FVN_BUILD/artifacts.
# Exits 1 when a run ends otherwise than with exit code 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${FVN_BUILD:?}"
. "$here/../../tests/support/wine-env.sh"
"$here/../../tests/support/wine-session.sh" start
trap '"$here/../../tests/support/wine-session.sh" stop' EXIT

out="$WINEPREFIX/drive_c/sample-vm"
rm -rf "$out"; mkdir -p "$out/tmp" "$out/jre/bin/client" "$FVN_BUILD/artifacts"
rm -f "$FVN_BUILD/artifacts/dialog103-progress.png"
cp "$FVN_BUILD/tests/support/testruntime/java.exe" "$out/jre/bin/java.exe"
cp "$FVN_BUILD/tests/support/testvm/jvm.dll" "$out/jre/bin/client/jvm.dll"
cp "$FVN_BUILD/tests/support/testvm/jli.dll" "$out/jre/bin/jli.dll"
printf 'stderr=openjdk version "17.0.15" 2025-04-15\nexit=0\n' > "$out/jre/testruntime.cfg"
(cd "$here" && "$FVN_BUILD/host/ferrovane-pack" build --launcher "$FVN_BUILD/src/c/windows/launcher.exe" \
  --manifest manifest.json --output "$out/setup.exe")
windriver="$FVN_BUILD/tests/support/windriver/windriver.exe"

start() {  # windriver options..., -- command line; runs in the background
  rm -f "$out"/tmp/fvn_nlog_*.log "$out/report.jsonl"
  FERROVANE_LOG=yes FERROVANE_JAVA_HOME='C:\sample-vm\jre' wine "$windriver" --report 'C:\sample-vm\report.jsonl' \
    --env 'TMP=C:\sample-vm\tmp' --env 'TEMP=C:\sample-vm\tmp' "$@" >"$out/stdout.txt" 2>"$out/stderr.txt" &
  pid=$!
}

failed=0
finish() {  # title
  set +e; wait "$pid"; local code=$?; set -e
  local log; log=$(ls "$out"/tmp/fvn_nlog_*.log)
  echo; echo "=== $1"
  echo "--- windows shown"
  python3 "$here/../show-windows.py" "$out/report.jsonl"
  echo "--- runtime chosen"
  grep -E "checkJavaExe returning|Trying .*jvm\.dll|Loading of JVM-DLL" "$log" | sed 's/^\[[0-9:]*\] //'
  echo "--- VM options"
  grep -E "\] vmoption [0-9]+: |used stack size" "$log" | sed 's/^\[[0-9:]*\] //'
  echo "--- arguments of main"
  grep -E "\] (main class|param [0-9]+): " "$log" | sed 's/^\[[0-9:]*\] //'
  echo "--- natives"
  grep -E "helper dll|did not find|registering helper" "$log" | sed 's/^\[[0-9:]*\] //'
  echo "--- output of the Java side"
  tr -d '\r' < "$out/stdout.txt"
  echo "exit code: $code"
  if [ "$code" -ne 0 ]; then
    echo "demo: $1: exit code $code, the README says 0" >&2
    failed=1
  fi
}

start -- 'C:\sample-vm\setup.exe' -q
finish "samples/vm: setup.exe -q"

start -- 'C:\sample-vm\setup.exe'
# The watchdog moves the bar on from 100 in steps of 75 while the Java side starts up.
for _ in $(seq 1 200); do
  if grep '"class":"MyDialogClass"' "$out/report.jsonl" 2>/dev/null | grep -qE '"pos":(175|250|325)[,}]'; then
    import -window root "$FVN_BUILD/artifacts/dialog103-progress.png" && break
  fi
  sleep 0.05
done
finish "samples/vm: setup.exe"
# The Java side waits for the launcher to hide its dialog, then says so.
if grep -q '"class":"MyDialogClass"' "$out/report.jsonl" && grep -q "^progress window hidden" "$out/stdout.txt"; then
  echo "progress dialog hidden by the watchdog"
else
  echo "demo: samples/vm: setup.exe: the progress dialog was not hidden" >&2
  failed=1
fi
if [ -s "$FVN_BUILD/artifacts/dialog103-progress.png" ]; then
  echo "screenshot: $FVN_BUILD/artifacts/dialog103-progress.png"
else
  echo "demo: samples/vm: setup.exe: no screenshot of the progress dialog" >&2
  failed=1
fi
exit "$failed"
