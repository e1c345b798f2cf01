#!/usr/bin/env bash
# Makes the recordings of the simulated devices in this folder again, with the commands the
# README lists. Usage: tests/recordings/make-recordings.sh PATH/TO/rirud-uvariza
# (the recording of the emulated keyboard is made by its test; see the README).
set -euo pipefail

program=$(realpath "$1")
cd "$(dirname "$0")"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime RIRUD_UVARIZA_SETTINGS=$runtime/none.conf LANG=C LC_ALL='' LC_MESSAGES=''

run() {  # FILE OPTIONS...: an unattended run, recorded
  local file=$1
  shift
  "$program" "$@" --headless --yes --record "$file" >/dev/null || echo "$file: exit status $?"
}

run keyboard-upgrade.jsonl --simulate=keyboard,pid=0074,restart-ms=200
run keyboard-pulled-out.jsonl --simulate=keyboard,pid=0074,remove-at-block=100
run mouse-upgrade.jsonl --simulate=mouse,restart-ms=200

# The offer, left without an answer: the program is stopped while it shows it.
"$program" --simulate=keyboard,pid=0074 --headless --record keyboard-offer-declined.jsonl >"$runtime/screens" &
pid=$!
for _ in $(seq 100); do
  grep -q "UPGRADE NOW" "$runtime/screens" && break
  sleep 0.1
done
kill "$pid"
wait "$pid" || true
