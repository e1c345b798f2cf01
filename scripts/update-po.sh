#!/usr/bin/env bash
# Collects the program's own texts (_("..."), N_("..."), TextFor(reader, "...") and platform::Warn's
# formats) from the sources into po/rirud-uvariza.pot and merges them into every po/LANG.po. A new
# or changed text then stands in LANG.po without a translation (or marked fuzzy) until a translator
# writes one; the test suite fails until then (tests/po).
#
#   bash scripts/update-po.sh          update po/
#   bash scripts/update-po.sh OUT.pot  only write the template to OUT.pot (for the test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
template=${1:-po/rirud-uvariza.pot}

mapfile -t sources < <(git ls-files -- 'app/*.cpp' 'app/*.h' 'engine/*.cpp' 'engine/*.h' 'platform/*.cpp' 'toolkit/*.cpp' 'toolkit/*.h' \
  'platform/*.h' 'hid/*.cpp' 'image/*.cpp' 'localization/*.cpp' 'ui/*.cpp' | sort)
xgettext --language=C++ --from-code=UTF-8 --package-name=rirud-uvariza --no-location --sort-output \
  --keyword=_ --keyword=N_ --keyword=Warn:1 --keyword=TextFor:2 \
  --flag=_:1:pass-c-format --flag=TextFor:2:pass-c-format --flag=Warn:1:c-format --flag=Format:1:c-format \
  --output="$template" "${sources[@]}"

if [ $# -eq 0 ]; then
  for po in po/*.po; do
    msgmerge --quiet --update --backup=none --no-location --sort-output "$po" "$template"
  done
fi
