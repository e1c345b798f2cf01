#!/usr/bin/env bash
# The manual page names every option that `rirud-uvariza --help` lists and every exit status of
# app/outcome/ExitStatus.h, so a new option or status cannot ship undocumented.
#
# Usage: check_manual_page.sh PROGRAM MANUAL_SOURCE EXIT_STATUS_HEADER
set -euo pipefail
program=$1 manual=$2 header=$3

# Long options anywhere in the text, and the short ones where an option's entry starts ("  -y, --yes").
options=$( ("$program" --help | grep -oE -- '--[a-z][a-z-]*'; "$program" --help | grep -oE -- '^ +-[A-Za-z],' |
  tr -d ' ,') | sort -u)
statuses=$(grep -oE '^ *k[A-Za-z]+ = [0-9]+' "$header" | grep -oE '[0-9]+$')
[ -n "$options" ] || { echo "FAIL: --help lists no options"; exit 1; }
[ -n "$statuses" ] || { echo "FAIL: no exit statuses found in $header"; exit 1; }

missing=0
for option in $options; do
  if ! grep -qF -- "*$option*" "$manual"; then
    echo "FAIL: option $option is not described in $(basename "$manual")"
    missing=1
  fi
done
# The EXIT STATUS section lists each status on a line of its own, as *N*.
section=$(awk '/^# EXIT STATUS/ {on = 1; next} /^# / {on = 0} on' "$manual")
for status in $statuses; do
  if ! grep -qx "\*$status\*" <<<"$section"; then
    echo "FAIL: exit status $status is not described in $(basename "$manual")"
    missing=1
  fi
done
[ $missing -eq 0 ] && echo "$(wc -w <<<"$options") options and $(wc -w <<<"$statuses") exit statuses described"
exit $missing
