#!/usr/bin/env bash
# Builds the release package and checks it the way a distribution would take it: lintian without
# errors or warnings, the AppStream metainfo and the desktop entry, the file list, the control
# fields, the binary's hardening; then installs it with apt, runs the installed program and
# removes the package again. Needs root (or sudo) for the install.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

echo "=== package: build"
# The folders go back to Debian's where scripts/rpm-arch-check.sh left this build with its own.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIRUD_BUILD_TESTS=OFF -DRIRUD_BUILD_BENCH=OFF \
  -DRIRUD_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr/local -DRIRUD_UDEV_RULES_DIR= >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/rirud-uvariza_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(echo "$PWD/$build"/rirud-uvariza_*.deb)
[ -f "$deb" ] || { echo "FAIL: cpack wrote no package"; exit 1; }
echo "built $(basename "$deb")"

echo "=== package: lintian"
if lintian --fail-on error,warning "$deb"; then ok "lintian: no errors, no warnings"; else fail "lintian"; fi

dpkg-deb -x "$deb" "$work/root"
app_id=org.rirud_uvariza.RirudUvariza

echo "=== package: metainfo and desktop entry"
if appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml"; then
  ok "appstreamcli validate --no-net"
else
  fail "appstreamcli validate"
fi
if desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"; then
  ok "desktop-file-validate"
else
  fail "desktop-file-validate"
fi

echo "=== package: file list"
udev_dir=$(pkg-config --variable=udevdir udev)
user_unit_dir=$(pkg-config --variable=systemduserunitdir systemd)
expected=$(sort <<EOF_FILES
${udev_dir}/rules.d/70-rirud-uvariza.rules
${user_unit_dir}/rirud-uvariza-notify@.service
/usr/bin/rirud-uvariza
/usr/share/applications/$app_id.desktop
/usr/share/doc/rirud-uvariza/changelog.gz
/usr/share/doc/rirud-uvariza/copyright
/usr/share/doc/rirud-uvariza/examples/70-rirud-uvariza-plugdev.rules
/usr/share/icons/hicolor/128x128/apps/$app_id.png
/usr/share/icons/hicolor/256x256/apps/$app_id.png
/usr/share/icons/hicolor/48x48/apps/$app_id.png
/usr/share/icons/hicolor/scalable/apps/$app_id.svg
/usr/share/locale/zh_CN/LC_MESSAGES/rirud-uvariza.mo
/usr/share/man/man1/rirud-uvariza.1.gz
/usr/share/metainfo/$app_id.metainfo.xml
$(cd ansible && find . -type f ! -path './tests/*' ! -path '*/__pycache__/*' |
  sed 's|^\.|/usr/share/ansible/collections/ansible_collections/rirud_uvariza/fleet|')
EOF_FILES
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort)
if [ "$actual" = "$expected" ]; then
  ok "file list ($(wc -l <<<"$actual") files)"
else
  fail "file list differs (- expected, + packaged):"
  diff <(echo "$expected") <(echo "$actual") || true
fi

echo "=== package: control fields"
control() { dpkg-deb -f "$deb" "$1"; }
depends=$(control Depends | tr ',' '\n' | awk '{print $1}')
for dependency in libc6 libstdc++6 libudev1 libsdl2-2.0-0 libx11-6 libxext6 fonts-wqy-microhei; do
  grep -qxF "$dependency" <<<"$depends" || fail "Depends lacks $dependency"
done
[ "$(control Recommends)" = "systemd, libegl1, libgl1-mesa-dri" ] || fail "Recommends is '$(control Recommends)', not systemd, libegl1, libgl1-mesa-dri"
if [ "$(control Section)" != utils ] || [ "$(control Priority)" != optional ]; then fail "Section or Priority"; fi
if grep -qi localhost <<<"$(control Maintainer)"; then fail "Maintainer $(control Maintainer)"; fi
[ $failures -eq 0 ] && ok "Depends: $(control Depends)"

echo "=== package: hardening of the packaged binary"
binary=$work/root/usr/bin/rirud-uvariza
headers=$(readelf -hdlSW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")
grep -q 'Type: *DYN' <<<"$headers" || fail "not a position-independent executable"
grep -qE 'FLAGS_1.*NOW|BIND_NOW' <<<"$headers" || fail "no immediate binding (-z now)"
grep -q GNU_RELRO <<<"$headers" || fail "no RELRO segment (-z relro)"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "no fortified calls (_FORTIFY_SOURCE)"
if grep -qE '\.symtab|\.debug_' <<<"$headers"; then fail "binary not stripped"; fi
[ $failures -eq 0 ] && ok "PIE, -z relro -z now, stack protector, _FORTIFY_SOURCE, stripped"

echo "=== package: maintainer scripts"
# The rule is applied to plugged-in devices when the package is installed, and taken away from
# them when it is removed.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  if [ -x "$work/control/$script" ] && grep -q 'udevadm control --reload-rules' "$work/control/$script" &&
    sh -n "$work/control/$script"; then
    ok "$script reloads the udev rules"
  else
    fail "$script is missing, not executable, or reloads no udev rules"
  fi
done

echo "=== package: install, run, remove"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -q "$deb"; then
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "$deb" || { fail "apt-get install"; exit 1; }
fi
version=$(/usr/bin/rirud-uvariza --version) || fail "--version exited with $?"
grep -q "$(dpkg-deb -f "$deb" Version)" <<<"$version" || fail "--version says '$version'"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work/state" \
  /usr/bin/rirud-uvariza --simulate --headless --yes </dev/null >"$work/run.txt" 2>&1 || status=$?
if [ $status -eq 0 ]; then
  ok "installed program: --version ($version), --simulate --headless --yes"
else
  fail "--simulate --headless --yes exited with $status:"
  tail -20 "$work/run.txt"
fi
# A device the login may not open: the advice names the rule where the package put it.
rule=$(dpkg -L rirud-uvariza | grep '/rules.d/70-rirud-uvariza.rules$')
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work/state" \
  /usr/bin/rirud-uvariza --simulate=keyboard,fault=no-access --headless --json </dev/null \
  >"$work/no-access.txt" 2>"$work/no-access-errors.txt" || status=$?
if [ $status -eq 5 ] && grep -qF "The udev rule $rule" "$work/no-access.txt" &&
  grep -qF "the udev rule $rule gives your login access" "$work/no-access-errors.txt"; then
  ok "installed program: a device it may not open is advised with $rule"
else
  fail "--simulate=keyboard,fault=no-access exited with $status, or names no $rule:"
  tail -5 "$work/no-access.txt" "$work/no-access-errors.txt"
fi
# The collection, found by Debian's Ansible without any configuration (a fresh home).
if env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_CONFIG HOME="$work/home" \
  ansible-doc rirud_uvariza.fleet.upgrade >"$work/doc.txt" 2>&1 && grep -q restart_timeout "$work/doc.txt"; then
  ok "installed collection: ansible-doc rirud_uvariza.fleet.upgrade"
else
  fail "ansible-doc does not find the installed collection:"
  tail -5 "$work/doc.txt"
fi
"${sudo_cmd[@]}" apt-get purge -y -q rirud-uvariza >/dev/null
if [ -e /usr/bin/rirud-uvariza ] || dpkg-query -W rirud-uvariza >/dev/null 2>&1; then
  fail "the package is still there after removal"
else
  ok "removed"
fi

if [ $failures -ne 0 ]; then
  echo "package checks: $failures failed"
  exit 1
fi
echo "package checks passed"
