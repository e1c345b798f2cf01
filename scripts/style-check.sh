#!/usr/bin/env bash
# Checks the house style, so that nobody has to keep it by habit: every C++ file as
# .clang-format sets it out. Prints the files that differ and exits 1 when there are any.
#
#   bash scripts/style-check.sh          check
#   bash scripts/style-check.sh --fix    reformat the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "style: ${#unformatted[@]} file(s) differ from .clang-format (bash scripts/style-check.sh --fix):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "style: ${#files[@]} files formatted as .clang-format says"
