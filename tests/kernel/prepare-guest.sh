#!/usr/bin/env bash
# Prepares the kernel rig's guest: Debian's own kernel and the few modules the rig needs, and an
# initramfs with busybox, udev's daemon, the project's udev rule, the updater from the build with
# the libraries it links, and a user "rig" that is not root but is in group plugdev.
#
# The kernel is the one linux-image-amd64 depends on today (not a pinned version), fetched with
# apt-get download into ${XDG_CACHE_HOME:-~/.cache}/rirud-uvariza/kernel and kept there.
#
# Usage: prepare-guest.sh UPDATER OUT_DIR [RULE_FILE...]
#   writes OUT_DIR/vmlinuz, OUT_DIR/initrd.cpio and OUT_DIR/kernel-version
set -euo pipefail

updater=$(realpath "$1")
out=$(realpath -m "$2")
shift 2
rules=("$@")
here=$(cd "$(dirname "$0")" && pwd)
[ ${#rules[@]} -gt 0 ] || rules=("$here/../../packaging/70-rirud-uvariza.rules")

fail() { echo "prepare-guest: $*" >&2; exit 1; }
for tool in apt-cache apt-get dpkg-deb depmod modprobe cpio ldd objcopy flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/install-deps.sh --tests installs it)"
done
busybox=/bin/busybox
if [ ! -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  fail "$busybox is not busybox-static's (the guest has no libraries for it)"
fi
udevadm=$(command -v udevadm) || fail "udevadm is missing (install udev)"

# --- The kernel: the package linux-image-amd64 depends on, cached by its name.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}
package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -q >/dev/null || fail "apt-get update failed"
  package=$(kernel_package)
fi
[ -n "$package" ] || fail "apt-cache cannot say which kernel linux-image-amd64 depends on"
version=${package#linux-image-}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/rirud-uvariza/kernel/$package
modules=(xhci_pci usbhid hid_generic)

fetch_kernel() {
  echo "prepare-guest: fetching $package into $cache"
  rm -rf "$cache"
  mkdir -p "$cache/download"
  # As root, apt warns that its sandbox user cannot write here; the download is checked all the same.
  if ! (cd "$cache/download" && apt-get download -q "$package") >"$cache/download.log" 2>&1; then
    cat "$cache/download.log" >&2
    fail "apt-get download $package failed"
  fi
  dpkg-deb -x "$cache"/download/*.deb "$cache/tree"
  depmod -b "$cache/tree" "$version"
  # Keep the kernel and the modules the rig loads, with what they depend on; drop the rest.
  mkdir -p "$cache/modules"
  cp "$cache/tree/boot/vmlinuz-$version" "$cache/vmlinuz"
  for list in modules.order modules.builtin modules.builtin.modinfo; do
    cp "$cache/tree/lib/modules/$version/$list" "$cache/modules/"
  done
  for module in "${modules[@]}"; do
    modprobe -d "$cache/tree" -S "$version" --show-depends "$module" |
      awk '$1 == "insmod" {print $2}' | while read -r file; do
        relative=${file#"$cache/tree/lib/modules/$version/"}
        mkdir -p "$cache/modules/$(dirname "$relative")"
        cp "$file" "$cache/modules/$relative"
      done
  done
  rm -rf "$cache/tree" "$cache/download" "$cache/download.log"
  touch "$cache/done"
}
# Two rigs at once (two work trees) fetch the kernel one after the other.
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9
[ -f "$cache/done" ] || fetch_kernel
flock -u 9

# --- The initramfs.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,usr/bin,etc/udev/rules.d,lib/udev/rules.d,lib/systemd,lib64,proc,sys,dev,run,tmp,root}
mkdir -p "$root"/home/rig "$root/lib/modules/$version"

cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# copy_program FILE DEST: the program and every library it links, at the paths ldd names.
copy_program() {
  local file=$1 dest=$2
  mkdir -p "$(dirname "$root$dest")"
  cp -L "$file" "$root$dest"
  ldd "$file" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | while read -r library; do
    [ -e "$root$library" ] && continue
    mkdir -p "$(dirname "$root$library")"
    cp -L "$library" "$root$library"
  done
}
copy_program "$udevadm" /bin/udevadm
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp /lib/udev/rules.d/50-udev-default.rules "$root/lib/udev/rules.d/"
for rule in "${rules[@]}"; do cp "$rule" "$root/lib/udev/rules.d/"; done

copy_program "$updater" /usr/bin/rirud-uvariza
objcopy --strip-debug "$root/usr/bin/rirud-uvariza"
# fontconfig's configuration, without fonts: the headless runs draw no text.
[ -d /etc/fonts ] && cp -r /etc/fonts "$root/etc/fonts"

cp -r "$cache/modules/." "$root/lib/modules/$version/"
depmod -b "$root" "$version"

cat >"$root/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
rig:x:1000:1000:kernel rig:/home/rig:/bin/sh
PASSWD
cat >"$root/etc/group" <<'GROUP'
root:x:0:
tty:x:5:
plugdev:x:46:rig
rig:x:1000:
GROUP
install -m 0755 "$here/guest/init" "$root/init"
for helper in rig-agent rig-nodes rig-wait; do install -m 0755 "$here/guest/$helper" "$root/bin/$helper"; done
echo "${modules[*]}" >"$root/etc/rig-modules"

chmod 0755 "$root"
mkdir -p "$out"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) >"$out/initrd.cpio.new"
mv "$out/initrd.cpio.new" "$out/initrd.cpio"
cp "$cache/vmlinuz" "$out/vmlinuz"
echo "$version" >"$out/kernel-version"
