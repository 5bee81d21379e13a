#!/usr/bin/env bash
# Builds the Debian package from the source tree into OUT, and an "upgrade"
# package: the same files under a higher version, so that installing it is an
# upgrade of the first, with the maintainer scripts' restart.
#   build_packages.sh SOURCE OUT
# OUT ends up holding wardlyn.deb, wardlyn-upgrade.deb, wardlyn-desktop.deb and
# wardlyn-single.deb: the shape of 1.0.0.1, one package with the program and
# its window, from which a desktop upgrades to the split packages.
# The build is the README's (bash scripts/package.sh: its build dependencies,
# the build, lintian) in a fresh minimal Debian 12 root, so that a package
# that only builds where the test tools happen to be installed fails here.
set -euo pipefail
source=$(realpath "$1")
out=$2

# Missing tools are a skip (77), unless CI requires the tier.
skip() {
    echo "$1" >&2
    [[ "${WARDLYN_REQUIRE_SYSTEM_TIER:-}" == 1 ]] && exit 1
    exit 77
}
[[ $(id -u) -eq 0 ]] || skip "the build root is made as root (mmdebstrap in root mode)"
for tool in mmdebstrap dpkg-deb; do
    command -v "$tool" >/dev/null || skip "$tool is missing: bash scripts/install-deps.sh test"
done

mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d /tmp/wardlyn-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The tree as a clone has it: no build folders, no earlier packages.
mkdir "$work/wardlyn" "$work/dist"
tar -C "$source" --exclude='./build*' --exclude='./dist' --exclude='./.git' \
    --exclude='./obj-*' -cf - . | tar -C "$work/wardlyn" -xf -
started=$SECONDS
mmdebstrap --variant=minbase bookworm /dev/null \
    --customize-hook="copy-in $work/wardlyn /root" \
    --customize-hook='chroot "$1" bash /root/wardlyn/scripts/package.sh' \
    --customize-hook="copy-out /root/wardlyn/dist $work" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" \
    >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log" >&2
    exit 1
}
echo "built in a fresh Debian 12 root in $((SECONDS - started)) s"
cp "$work/build.log" "$out/build.log"
deb=$(ls "$work"/dist/wardlyn_*.deb)
desktop=$(ls "$work"/dist/wardlyn-desktop_*.deb)
# Both executables are stripped: their debug information is in the dbgsym
# packages, where debuggers and perf find it by build id.
for binary in wardlyn wardlyn-desktop; do
    dbgsym=$(ls "$work"/dist/${binary}-dbgsym_*.*deb 2>/dev/null || true)
    listing=$([[ -n "$dbgsym" ]] && dpkg-deb -c "$dbgsym" || true)
    if ! grep -q '/usr/lib/debug/.build-id/.*\.debug$' <<<"$listing"; then
        echo "no debug information for $binary in a dbgsym package" >&2
        exit 1
    fi
done

# The upgrade: the same package under a higher version.
dpkg-deb -R "$deb" "$work/upgrade"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: ${version}+upgrade1/" "$work/upgrade/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/upgrade" "$work/upgrade.deb" >/dev/null
dpkg --compare-versions "$(dpkg-deb -f "$work/upgrade.deb" Version)" gt "$version"

# The single package of 1.0.0.1: both packages' files under the old name and
# version, with both packages' dependencies and the program's maintainer
# scripts, and no recommendation of the window's package, which it held.
dpkg-deb -R "$deb" "$work/single"
dpkg-deb -x "$desktop" "$work/single"
rm -f "$work/single/DEBIAN/md5sums"
desktop_depends=$(dpkg-deb -f "$desktop" Depends | tr ',' '\n' | sed -e 's/^[[:space:]]*//' \
    -e '/^wardlyn (/d' -e '/^$/d' | paste -sd, - | sed 's/,/, /g')
sed -i -e 's/^Version: .*/Version: 1.0.0.1/' \
    -e "s/^Depends: \(.*\)/Depends: \1, ${desktop_depends}/" \
    -e 's/,[[:space:]]*wardlyn-desktop//' "$work/single/DEBIAN/control"
grep -q '^Recommends:.*wardlyn-desktop' "$work/single/DEBIAN/control" && exit 1
dpkg-deb --root-owner-group -b "$work/single" "$work/single.deb" >/dev/null
dpkg --compare-versions 1.0.0.1 lt "$version"

# Written last under their final names: a run that stopped half-way leaves
# no package that the root or the tests would take for a finished one.
cp "$desktop" "$out/wardlyn-desktop.deb.part"
cp "$work/upgrade.deb" "$out/wardlyn-upgrade.deb.part"
cp "$work/single.deb" "$out/wardlyn-single.deb.part"
cp "$deb" "$out/wardlyn.deb.part"
mv "$out/wardlyn-desktop.deb.part" "$out/wardlyn-desktop.deb"
mv "$out/wardlyn-upgrade.deb.part" "$out/wardlyn-upgrade.deb"
mv "$out/wardlyn-single.deb.part" "$out/wardlyn-single.deb"
mv "$out/wardlyn.deb.part" "$out/wardlyn.deb"
echo "built $(basename "$deb") and its upgrade ${version}+upgrade1 in $out"
