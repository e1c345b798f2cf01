#!/usr/bin/env bash
# Builds and runs every test: the style check (scripts/style-check.sh), the normal build
# (warnings are errors), then clang-tidy over the program's code (scripts/tidy-check.sh), the
# kernel rig (scripts/kernel-rig.sh: the updater in a virtual machine with Debian's kernel), the
# fleet rig (scripts/fleet-check.sh: the Ansible collection over SSH to five machines), the
# release package and its checks (scripts/package-check.sh), the RPM and Arch packages built from
# the same build (scripts/rpm-arch-check.sh), then the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, then the short fuzzing
# runs. Installs missing Debian packages first.
#
#   bash scripts/test.sh            everything
#   RIRUD_QUICK=1 bash scripts/test.sh   only the normal build
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

jobs=$(nproc)
failed=()
failed_tests=()

echo "=== style"
bash scripts/style-check.sh || failed+=("style")

run_suite() {  # name, extra cmake arguments...
  local name=$1
  shift
  echo "=== ${name}: configure and build"
  cmake -S . -B "build/${name}" -DRIRUD_WERROR=ON -DRIRUD_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "build/${name}" -j "${jobs}"
  echo "=== ${name}: tests"
  if ! ctest --test-dir "build/${name}" --output-on-failure -j "${jobs}"; then
    failed+=("${name}")
    # The names again at the very end of the output, where a shortened log still shows them.
    local list="build/${name}/Testing/Temporary/LastTestsFailed.log"
    if [ -f "${list}" ]; then
      failed_tests+=("${name}: $(cut -d: -f2- "${list}" | paste -sd ' ')")
    fi
  fi
}

run_suite tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${RIRUD_QUICK:-}" ]; then
  echo "=== tidy: clang-tidy over the program's code, with the normal build's compile commands"
  bash scripts/tidy-check.sh build/tests || failed+=("tidy")
  echo "=== kernel rig: the updater in a virtual machine with Debian's kernel and udev"
  bash scripts/kernel-rig.sh build/tests || failed+=("kernel-rig")
  echo "=== fleet rig: the Ansible collection upgrading five machines over SSH"
  bash scripts/fleet-check.sh build/tests || failed+=("fleet-rig")
  echo "=== package: the release .deb, its checks, installed and removed"
  bash scripts/package-check.sh || failed+=("package")
  echo "=== rpm and arch: the RPM built and checked with rpmlint, the PKGBUILD's steps, file lists"
  bash scripts/rpm-arch-check.sh || failed+=("rpm-arch")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=${PWD}/scripts/lsan.supp:print_suppressions=0" \
    run_suite asan -DCMAKE_BUILD_TYPE=Debug -DRIRUD_SANITIZE=address,undefined
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=${PWD}/scripts/tsan.supp" \
    run_suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIRUD_SANITIZE=thread
  if [ -f scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh short || failed+=("fuzz")
  fi
fi

if [ ${#failed[@]} -ne 0 ]; then
  for line in "${failed_tests[@]}"; do echo "failed tests in ${line}"; done
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
