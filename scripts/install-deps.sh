#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running need; with --tests also those that
# the tests, benchmarks and package checks need.
# Safe to run again: apt-get skips what is already there.
#
#   bash scripts/install-deps.sh           build and run (scripts/run.sh)
#   bash scripts/install-deps.sh --tests   and test (scripts/test.sh, scripts/bench.sh)
set -euo pipefail

packages=(
  build-essential cmake gettext pkg-config scdoc udev
  libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev libsystemd-dev libudev-dev libwayland-dev
  fonts-dejavu-core fonts-liberation2 fonts-roboto-unhinted fonts-wqy-microhei
)
test_packages=(
  clang clang-format clang-tidy git libclang-rt-14-dev python3 shellcheck
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  umockdev libumockdev-dev
  dbus-daemon python3-dbusmock
  xvfb xdotool x11-utils libxfixes-dev weston libgl1-mesa-dri
  # the screen reader's side: the accessibility bus, its registry and the library a reader uses
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 dbus-bin
  appstream desktop-file-utils file lintian
  # the RPM and Arch packages: rpmbuild, rpmlint, makepkg (the Arch build's own tool)
  rpm rpmlint makepkg pacman-package-manager
  # the kernel rig: QEMU, the usb-redir library its device program uses, the guest's busybox,
  # the initramfs archive and depmod for the guest's modules
  qemu-system-x86 libusbredirparser-dev busybox-static cpio kmod
  # the fleet collection: its modules' unit tests, and the fleet rig (ansible-playbook over SSH
  # to sshd on the loopback addresses)
  python3-pytest ansible-core openssh-server openssh-client
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
