#!/usr/bin/env bash
# Checks the house style, so that nobody has to keep it by habit: every C++ file as
# .clang-format sets it out, and every shell script clean under shellcheck. Prints the files that
# fail and why, and exits 1 when there are any.
#
#   bash scripts/style-check.sh          check
#   bash scripts/style-check.sh --fix    reformat the C++ files in place (shellcheck's findings are
#                                        fixed by hand)
#
# A shellcheck finding that is meant (words split on purpose, a script quoted whole for another
# shell) is marked where it stands: a comment with the reason, then
# `# shellcheck disable=SCnnnn` on the line before the command.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
status=0
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "style: ${#unformatted[@]} file(s) differ from .clang-format (bash scripts/style-check.sh --fix):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
else
  echo "style: ${#files[@]} files formatted as .clang-format says"
fi

# Every shell script: the *.sh files, and the files whose first line starts a shell.
scripts=()
while IFS= read -r f; do
  if [[ "$f" == *.sh ]] || { [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)'; }; then
    scripts+=("$f")
  fi
done < <(git ls-files)
if ! command -v shellcheck >/dev/null; then
  echo "style: shellcheck is not installed (bash scripts/install-deps.sh --tests)" >&2
  exit 2
fi
failing=()
for f in "${scripts[@]}"; do
  if ! findings=$(shellcheck "$f" 2>&1); then
    failing+=("$f")
    printf '%s\n' "${findings}"
  fi
done
if [ ${#failing[@]} -ne 0 ]; then
  echo "style: shellcheck finds problems in ${#failing[@]} script(s) (above):"
  printf '  %s\n' "${failing[@]}"
  status=1
else
  echo "style: ${#scripts[@]} shell scripts clean under shellcheck"
fi
exit "${status}"
