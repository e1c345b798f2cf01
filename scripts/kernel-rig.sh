#!/usr/bin/env bash
# Runs the kernel rig (tests/kernel/README.md): the updater in a QEMU guest with Debian's own
# kernel and udev, against keyboards and mice played into it over USB redirection. Builds the
# updater and the device program, prepares the guest, boots it and runs the scenarios; prints one
# line per scenario with its outcome and time, then "kernel rig: N of M scenarios pass". Exit
# status 1 unless all pass, also when QEMU cannot run here.
#
#   bash scripts/kernel-rig.sh [BUILD_DIR]       default build/tests (configured when missing)
#   RIG_ONLY=1,5 bash scripts/kernel-rig.sh      only these scenarios
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tests}

bash scripts/install-deps.sh --tests
fail() {
  local chosen=8
  [ -z "${RIG_ONLY:-}" ] || chosen=$(tr ',' '\n' <<<"${RIG_ONLY}" | grep -c .)
  echo "kernel rig: $*" >&2
  echo "kernel rig: 0 of ${chosen} scenarios pass"
  exit 1
}
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
qemu-system-x86_64 -accel help 2>/dev/null | grep -qx tcg ||
  fail "qemu-system-x86_64 has no software emulation (TCG) here"

if [ ! -f "${build}/CMakeCache.txt" ]; then
  cmake -S . -B "${build}" -DRIRUD_WERROR=ON -DRIRUD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
elif [ ! -d "${build}/tests/kernel/CMakeFiles/rirud-usb-device.dir" ]; then
  # Configured before the USB redirection library was installed: the cache keeps "not found" until
  # its entries are dropped and the tree configured again.
  cmake -S . -B "${build}" -U '*USBREDIRPARSER*' >/dev/null
fi
rig=${build}/kernel-rig
rm -rf "${rig}/work"
mkdir -p "${rig}/work"
if ! cmake --build "${build}" -j "$(nproc)" --target rirud-uvariza rirud-usb-device >"${rig}/work/build.log" 2>&1; then
  tail -n 40 "${rig}/work/build.log" >&2
  fail "cannot build rirud-uvariza and rirud-usb-device in ${build}"
fi
# The guest has no logind, so the rule that applies there is the one for the plugdev group: its
# own file where the package keeps it apart from the seat's rule.
rule=packaging/70-rirud-uvariza-plugdev.rules
[ -f "${rule}" ] || rule=packaging/70-rirud-uvariza.rules
bash tests/kernel/prepare-guest.sh "${build}/app/rirud-uvariza" "${rig}/guest" "${rule}" ||
  fail "cannot prepare the guest"

exec python3 -B tests/kernel/rig.py --guest "${rig}/guest" --updater "${build}/app/rirud-uvariza" \
  --device-program "${build}/tests/kernel/rirud-usb-device" --work "${rig}/work" ${RIG_ONLY:+--only "${RIG_ONLY}"}
