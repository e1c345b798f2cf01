#!/usr/bin/env bash
# Runs udev's own matcher (`udevadm test`) on one of the project's rules against an emulated
# sysfs: a keyboard of vendor 0x2D9B with hidraw nodes on USB interfaces 0, 1 and 2, an
# interface 2 of another vendor, the same behind a hub of vendor 0x2D9B, and a Bluetooth node
# that carries the number 2D9B. Only the keyboard's interface 2 may be granted: to the user at
# the seat (uaccess) alone by the package's rule, and to the plugdev group with mode 0660 as well
# by its plugdev variant; the package's rule also starts the notice on plug for the granted
# node alone (SYSTEMD_USER_WANTS). The rules folders are replaced by one holding only this rule
# in a private mount namespace, which needs root.
#
# Usage: check_udev_rule.sh RULE_FILE uaccess|plugdev     exit 0 pass, 1 fail, 77 cannot run here
set -euo pipefail

rule=$(realpath "$1")
grants=$2
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
command -v udevadm >/dev/null || skip "udevadm is not installed"
[[ $(ldconfig -p) == *libumockdev-preload.so.0* ]] || skip "umockdev's preload library is not installed"
unshare --mount true 2>/dev/null || skip "unshare --mount is not permitted here"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sys=$work/sys
mkdir -p "$sys/bus/usb" "$sys/bus/hid" "$sys/class/hidraw"

# device_dir SUBSYSTEM_LINK DIR UEVENT [ATTRIBUTE=VALUE...]
device_dir() {
  local link=$1 dir=$2 uevent=$3
  shift 3
  mkdir -p "$dir"
  printf '%b' "$uevent" >"$dir/uevent"
  ln -sr "$sys/$link" "$dir/subsystem"
  local pair
  for pair in "$@"; do printf '%s\n' "${pair#*=}" >"$dir/${pair%%=*}"; done
}

root=$sys/devices/pci0000:00/0000:00:14.0/usb1

# usb_device PARENT PORT VENDOR PRODUCT: a USB device (a hub or a function) below PARENT.
usb_device() {
  local parent=$1 port=$2 vendor=$3 product=$4
  [ -d "$parent/$port" ] || device_dir bus/usb "$parent/$port" 'DEVTYPE=usb_device\n' \
    "idVendor=$vendor" "idProduct=$product" bcdDevice=0100
}

# usb_hidraw PARENT PORT VENDOR PRODUCT INTERFACE MINOR: a USB device below PARENT with one HID
# interface and its node.
usb_hidraw() {
  local parent=$1 port=$2 vendor=$3 product=$4 interface=$5 minor=$6
  usb_device "$parent" "$port" "$vendor" "$product"
  local usbif=$parent/$port/$port:1.$interface
  device_dir bus/usb "$usbif" 'DEVTYPE=usb_interface\nDRIVER=usbhid\n' \
    "bInterfaceNumber=$(printf '%02x' "$interface")" bInterfaceClass=03 bInterfaceSubClass=00 \
    bInterfaceProtocol=00
  local upper_vendor upper_product
  upper_vendor=$(echo "$vendor" | tr a-f A-F)
  upper_product=$(echo "$product" | tr a-f A-F)
  hid_node "$usbif/0003:$upper_vendor:$upper_product.$(printf '%04X' "$minor")" 0003 "$upper_vendor" \
    "$upper_product" "$minor"
}

# hid_node HID_DIR BUS VENDOR PRODUCT MINOR
hid_node() {
  local hid=$1 bus=$2 vendor=$3 product=$4 minor=$5
  device_dir bus/hid "$hid" "DRIVER=hid-generic\nHID_ID=$bus:0000$vendor:0000$product\n"
  local node=$hid/hidraw/hidraw$minor
  device_dir class/hidraw "$node" "MAJOR=243\nMINOR=$minor\nDEVNAME=hidraw$minor\n" "dev=243:$minor"
  ln -sr "$node" "$sys/class/hidraw/hidraw$minor"
}

device_dir bus/usb "$root" 'DEVTYPE=usb_device\n' idVendor=1d6b idProduct=0002
usb_hidraw "$root" 1-2 2d9b 0076 0 0
usb_hidraw "$root" 1-2 2d9b 0076 1 1
usb_hidraw "$root" 1-2 2d9b 0076 2 2
usb_hidraw "$root" 1-3 046d c077 2 3
hid_node "$sys/devices/virtual/misc/uhid/0005:2D9B:0001.0004" 0005 2D9B 0001 4
usb_device "$root" 1-4 2d9b 0100
usb_hidraw "$root/1-4" 1-4.1 046d c077 2 5
usb_hidraw "$root/1-4" 1-4.2 2d9b 0074 2 6

# node: expected ("granted" or "untouched"), why
cases=(
  "hidraw0 untouched keyboard interface 0 (keystrokes)"
  "hidraw1 untouched keyboard interface 1"
  "hidraw2 granted keyboard interface 2 (firmware update)"
  "hidraw3 untouched interface 2 of another USB vendor"
  "hidraw4 untouched Bluetooth node with vendor number 2D9B"
  "hidraw5 untouched interface 2 of another vendor behind a hub of vendor 2D9B"
  "hidraw6 granted keyboard interface 2 behind a hub of vendor 2D9B"
)

mkdir -p "$work/rules"
cp "$rule" "$work/rules/"
# Inside the namespace: only this rule in every rules folder, and empty /run and /dev, because
# `udevadm test` writes its database and device links there. udev accepts a device only on a
# sysfs file system, so the emulated tree is served as /sys by umockdev's preload library, which
# also answers statfs() for it as sysfs.
run_in_namespace() {
  # The script is quoted whole: it expands its variables inside the namespace.
  # shellcheck disable=SC2016
  unshare --mount --propagation private bash -c '
    set -e
    work=$1; shift
    for dir in /etc/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d \
               /lib/udev/rules.d; do
      if [ -d "$dir" ] && [ ! -L "$dir" ]; then mount -t tmpfs tmpfs "$dir"; fi
    done
    mount -t tmpfs tmpfs /run
    mount -t tmpfs tmpfs /dev
    cp "$work"/rules/* /etc/udev/rules.d/
    for node in "$@"; do
      echo "@@node $node"
      LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$work" \
        udevadm test --action=add "/sys/class/hidraw/$node" 2>&1 || echo "udevadm test failed: $?"
    done
  ' bash "$work" "$@"
}

nodes=()
for row in "${cases[@]}"; do nodes+=("${row%% *}"); done
run_in_namespace "${nodes[@]}" >"$work/out.txt"

failed=0
for row in "${cases[@]}"; do
  read -r node expected why <<<"$row"
  section=$(awk -v want="@@node $node" '$0 == want {on = 1; next} /^@@node / {on = 0} on' "$work/out.txt")
  if ! grep -q '^DEVNAME=' <<<"$section"; then
    echo "FAIL $node ($why): udevadm did not report the device"
    failed=1
    continue
  fi
  actual=untouched
  if grep -q '^TAGS=.*:uaccess:' <<<"$section"; then actual=granted; fi
  plugdev=no
  if grep -q 'MODE 0660' <<<"$section"; then plugdev=mode; fi
  if grep -Eq 'GROUP (46|plugdev)' <<<"$section"; then plugdev=yes; fi
  # The package's rule gives no group anything; its variant gives plugdev what it grants.
  if [ "$grants" = plugdev ] && [ "$actual" = granted ]; then
    grep -q 'MODE 0660' <<<"$section" || actual="$actual, no mode 0660"
    grep -Eq 'GROUP (46|plugdev)' <<<"$section" || actual="$actual, no group plugdev"
  elif [ "$plugdev" != no ]; then
    actual="$actual, and to the plugdev group"
  fi
  # The package's rule also starts the notice on plug in the user's service manager, for the
  # node it grants and no other.
  notice=no
  if grep -q '^SYSTEMD_USER_WANTS=rirud-uvariza-notify@'"$node"'\.service$' <<<"$section" &&
    grep -q '^TAGS=.*:systemd:' <<<"$section"; then notice=yes; fi
  if [ "$grants" = uaccess ] && [ "$actual" = granted ] && [ $notice = no ]; then
    actual="$actual, without the notice's user unit"
  elif [ "$actual" != granted ] && [ $notice = yes ]; then
    actual="$actual, but starts the notice's user unit"
  fi
  if [ "$actual" = "$expected" ]; then
    echo "ok   $node $expected: $why"
  else
    echo "FAIL $node ($why): expected $expected, got $actual"
    failed=1
  fi
done
if [ $failed -ne 0 ]; then
  echo "--- udevadm output"
  cat "$work/out.txt"
fi
exit $failed
