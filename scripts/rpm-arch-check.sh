#!/usr/bin/env bash
# Builds the RPM package with rpm's own rpmbuild from packaging/rirud-uvariza.spec and checks it
# with rpmlint (no errors; each warning that stays is named, with its reason, in a "# rpmlint:"
# line of the .spec file); then runs the Arch PKGBUILD as far as Debian allows: makepkg --printsrcinfo,
# and its own build() and package() into a scratch root. Both file lists are compared with the
# .deb's (the one scripts/package-check.sh built), with each difference between the
# distributions named below. Run after scripts/package-check.sh, whose release build in
# build/package both builds reuse: the CMake options are the same, only the folders differ.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/package
work=$(mktemp -d)
# gpg's agent for the test's key goes with the folder.
trap 'GNUPGHOME=$work/gnupg gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

version=$(sed -n 's/^project(rirud-uvariza VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(echo "$build"/rirud-uvariza_*.deb)
[ -f "$deb" ] || { echo "FAIL: no .deb in $build: run scripts/package-check.sh first"; exit 1; }

# The .deb's files, with Debian's own folder and documents put the way the other two have them.
udev_dir=$(pkg-config --variable=udevdir udev)
deb_files() {
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' |
    sed "s|^${udev_dir}/|/usr/lib/udev/|" |
    grep -vxE '/usr/share/doc/rirud-uvariza/(changelog\.gz|copyright)' || true
  # Debian: the licence is in copyright, the README is not shipped. The others carry both.
  printf '%s\n' /usr/share/licenses/rirud-uvariza/LICENSE /usr/share/doc/rirud-uvariza/README.md
}
deb_files | sort >"$work/deb.list"

compare_with_deb() {  # name, file list
  if diff -u "$work/deb.list" "$2" >"$work/diff"; then
    ok "$1 file list is the .deb's ($(wc -l <"$2") files, Debian's changelog and copyright aside)"
  else
    fail "$1 file list differs from the .deb's (- .deb, + $1):"
    cat "$work/diff"
  fi
}

echo "=== rpm: build"
grep -qx "Version: *$version" <(sed 's/  */ /' packaging/rirud-uvariza.spec) ||
  fail "packaging/rirud-uvariza.spec does not carry the project's version $version"
# In place: the source tree is the unpacked source, and the build folder is package-check's.
# What a distribution's build system sets: the packager, and documents and licence in folders
# named after the package alone.
packager=$(sed -n 's/^set(RIRUD_MAINTAINER "\(.*\)")$/\1/p' packaging/CMakeLists.txt)
if rpmbuild -bb --build-in-place --nodeps --quiet --define "_topdir $work/rpm" \
  --define "_vpath_builddir $build" --define "_smp_mflags -j$(nproc)" \
  --define "packager $packager" --define "_docdir_fmt %%{NAME}" \
  packaging/rirud-uvariza.spec >"$work/rpmbuild.log" 2>&1; then
  rpm_file=$(echo "$work"/rpm/RPMS/*/rirud-uvariza-"$version"-*.rpm)
  ok "rpmbuild: $(basename "$rpm_file")"
else
  tail -30 "$work/rpmbuild.log"
  echo "FAIL: rpmbuild"
  exit 1
fi

echo "=== rpm: signed with a key made for the test, as a distribution signs with its own"
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
key="rirud-uvariza package test <test@rirud-uvariza.org>"
if gpg --batch --quiet --passphrase '' --quick-gen-key "$key" rsa2048 sign never 2>"$work/gpg.log" &&
  rpmsign --addsign --define "_gpg_name $key" --define "__gpg $(command -v gpg)" "$rpm_file" >"$work/sign.log" 2>&1; then
  ok "rpmsign --addsign"
else
  cat "$work/gpg.log" "$work/sign.log"
  fail "rpmsign"
fi

echo "=== rpm: rpmlint"
# rpmlint checks the signature against rpm's keyring: one of the test's own, with the test's key.
mkdir "$work/home"
echo "%_dbpath $work/rpmdb" >"$work/home/.rpmmacros"
gpg --batch --armor --export "$key" >"$work/key.asc"
if ! { HOME=$work/home rpmdb --initdb && HOME=$work/home rpmkeys --import "$work/key.asc"; }; then
  fail "the test's key could not be imported into its own rpm keyring"
fi
HOME=$work/home rpmlint packaging/rirud-uvariza.spec "$rpm_file" >"$work/rpmlint.log" 2>&1 || true
cat "$work/rpmlint.log"
grep -q ' 0 errors' "$work/rpmlint.log" || fail "rpmlint reports errors"
explained=$(sed -n 's/^# rpmlint: \([a-z0-9-]*\):.*/\1/p' packaging/rirud-uvariza.spec | sort -u)
while read -r tag; do
  grep -qxF "$tag" <<<"$explained" || fail "rpmlint warning $tag has no reason in the .spec file (# rpmlint: $tag: ...)"
done < <(sed -n 's/^[^ ]*: W: \([a-z0-9-]*\).*/\1/p' "$work/rpmlint.log" | sort -u)
[ $failures -eq 0 ] && ok "rpmlint: no errors, every warning explained in the .spec file"

echo "=== rpm: file list and scriptlets"
rpm2cpio "$rpm_file" | (mkdir -p "$work/rpmroot" && cd "$work/rpmroot" && cpio -idm --quiet)
# rpm links the binary's build id under /usr/lib/.build-id, as Fedora's packages have it.
(cd "$work/rpmroot" && find . ! -type d | sed 's|^\.||' | grep -v '^/usr/lib/\.build-id/' | sort) >"$work/rpm.list"
compare_with_deb RPM "$work/rpm.list"
scripts=$(rpm -qp --scripts "$rpm_file" 2>/dev/null)
if ! { grep -q 'postinstall scriptlet' <<<"$scripts" && grep -q 'postuninstall scriptlet' <<<"$scripts" &&
  grep -q 'udevadm control --reload-rules' <<<"$scripts"; }; then
  fail "%post/%postun do not reload the udev rules"
fi
[ $failures -eq 0 ] && ok "%post and %postun reload the udev rules"

echo "=== arch: makepkg --printsrcinfo"
# makepkg refuses to run as root, and wants folders it may write to even for this.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(runuser -u nobody --)
mkdir "$work/makepkg"
chmod 1777 "$work/makepkg"
chmod 711 "$work"
folders=(BUILDDIR PKGDEST SRCDEST SRCPKGDEST LOGDEST)
if (cd packaging && "${as_user[@]}" env "${folders[@]/%/=$work/makepkg}" makepkg --printsrcinfo) \
  >"$work/SRCINFO" 2>"$work/makepkg.log" &&
  grep -qP "^\tpkgver = $version$" "$work/SRCINFO" && grep -qP '^\tlicense = MIT$' "$work/SRCINFO"; then
  ok "makepkg --printsrcinfo (pkgver $version)"
else
  fail "makepkg --printsrcinfo:"
  cat "$work/makepkg.log" "$work/SRCINFO"
fi

echo "=== arch: the PKGBUILD's build() and package() into a scratch root"
mkdir -p "$work/arch/src" "$work/arch/pkg"
if (
  set -e
  # makepkg's variables, read by the PKGBUILD's functions.
  # shellcheck disable=SC2034
  startdir=$root/packaging srcdir=$work/arch/src pkgdir=$work/arch/pkg
  # shellcheck source=/dev/null
  source "$root/packaging/PKGBUILD"
  _builddir=$build  # the release build, configured again with the PKGBUILD's options
  cd "$srcdir" && build >/dev/null
  cd "$srcdir" && package
) >"$work/arch.log" 2>&1; then
  (cd "$work/arch/pkg" && find . ! -type d | sed 's|^\.||' | sort) >"$work/arch.list"
  compare_with_deb Arch "$work/arch.list"
else
  tail -30 "$work/arch.log"
  fail "the PKGBUILD's build() or package()"
fi

echo "=== file lists side by side: each file, and which package holds it"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort >"$work/deb-raw.list"
touch "$work/rpm.list" "$work/arch.list"
printf '%-5s %-5s %-5s %s\n' .deb RPM Arch file
sort -u "$work/deb-raw.list" "$work/rpm.list" "$work/arch.list" | while read -r path; do
  row=()
  for list in deb-raw rpm arch; do
    if grep -qxF "$path" "$work/$list.list"; then row+=(yes); else row+=(-); fi
  done
  printf '%-5s %-5s %-5s %s\n' "${row[@]}" "$path"
done

if [ $failures -ne 0 ]; then
  echo "rpm and arch checks: $failures failed"
  exit 1
fi
echo "rpm and arch checks passed"
