#!/usr/bin/env bash
# Every text of the program's own that the sources mark (_(), N_(), platform::Warn's formats) has a
# translation in each po/LANG.po, and each translated format takes the arguments of its English one.
# A new message without its translation fails here: run scripts/update-po.sh and translate it.
#
# Usage: check_catalogue.sh SOURCE_ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/update-po.sh" "$work/current.pot"
status=0
for po in "$root"/po/*.po; do
  if ! msgcmp "$po" "$work/current.pot" 2>"$work/missing"; then
    echo "FAIL: $(basename "$po") lacks translations (run scripts/update-po.sh, then translate):"
    grep 'used but not defined' "$work/missing" | head -40
    status=1
  fi
  if ! msgfmt --check --statistics -o /dev/null "$po" 2>"$work/stats"; then
    cat "$work/stats"
    status=1
  elif grep -qE 'fuzzy|untranslated' "$work/stats"; then
    echo "FAIL: $(basename "$po"): $(cat "$work/stats")"
    status=1
  fi
done
catalogues=("$root"/po/*.po)
[ $status -eq 0 ] && echo "every marked text is translated in ${#catalogues[@]} catalogue(s)"
exit $status
