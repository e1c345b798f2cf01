#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the program's own code (not the tests), with
# the compile commands of a build that has been configured (scripts/test.sh's normal build by
# default), one file per processor at a time. Prints every finding once and exits 1 when there are
# any, or when a file cannot be analysed.
#
#   bash scripts/tidy-check.sh                  the files of build/tests
#   bash scripts/tidy-check.sh BUILD_DIR [FILE...]  another build, or only these files
#
# A finding is fixed in the code; where the code must stay as it is (a name a library dictates),
# the line says so with NOLINT(check-name) and the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${1:-build/tests}
shift || true
if [ ! -f "${build}/compile_commands.json" ]; then
  echo "tidy: ${build}/compile_commands.json is missing: configure that build first" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'app/*.cpp' 'engine/*.cpp' 'hid/*.cpp' 'image/*.cpp' 'localization/*.cpp' \
                                    'platform/*.cpp' 'toolkit/*.cpp' 'ui/*.cpp')
fi

command -v clang-tidy >/dev/null || { echo "tidy: clang-tidy is not installed (bash scripts/install-deps.sh --tests)" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "${out}"' EXIT

# One output file per source file, so that the findings of parallel runs do not interleave; its
# exit status beside it. -Wno-unknown-warning-option: the build's compiler may be GCC, whose
# options clang does not all know. The script is quoted whole: $1 to $3 are its own arguments.
# shellcheck disable=SC2016
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -I{} sh -c 'log="$3/$(echo "$2" | tr / _)"
    clang-tidy --quiet -p "$1" --extra-arg=-Wno-unknown-warning-option "$2" >"${log}.log" 2>&1
    echo $? >"${log}.status"' sh "${build}" {} "${out}"

# A header's findings come once for every file that includes it.
findings=$(cat "${out}"/*.log | grep -E '(warning|error): ' | sed "s|^${root}/||" | sort -u || true)
failed=$( (grep -L '^0$' "${out}"/*.status || true) | wc -l)
if [ -n "${findings}" ] || [ "${failed}" -ne 0 ]; then
  if [ -n "${findings}" ]; then echo "${findings}" >&2; else cat "${out}"/*.log >&2; fi
  echo "tidy: ${failed} of ${#files[@]} files fail .clang-tidy's checks" \
       "(clang-tidy -p ${build} FILE shows a file's findings with their code)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean under .clang-tidy"
