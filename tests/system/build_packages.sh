#!/usr/bin/env bash
# Builds the Debian package from the source tree into OUT, and an "upgrade"
# package: the same files under a higher version, so that installing it is an
# upgrade of the first, with the maintainer scripts' restart.
#   build_packages.sh SOURCE OUT
# OUT ends up holding wardlyn.deb, wardlyn-upgrade.deb and wardlyn-desktop.deb.
set -euo pipefail
source=$(realpath "$1")
out=$2

missing=()
for tool in dpkg-buildpackage dpkg-deb dh; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -ne 0 ]]; then
    echo "missing ${missing[*]}: bash scripts/install-deps.sh test" >&2
    # A skip (77), unless CI requires the tier.
    [[ "${WARDLYN_REQUIRE_SYSTEM_TIER:-}" == 1 ]] && exit 1
    exit 77
fi

mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d /tmp/wardlyn-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Built in a copy, as scripts/package.sh does: the tree keeps no debhelper
# leftovers and build folders stay out of the package's source.
mkdir "$work/wardlyn"
tar -C "$source" --exclude='./build*' --exclude='./dist' --exclude='./.git' \
    --exclude='./obj-*' -cf - . | tar -C "$work/wardlyn" -xf -
(cd "$work/wardlyn" && dpkg-buildpackage -us -uc -b -j2 >"$work/build.log" 2>&1) || {
    tail -n 60 "$work/build.log" >&2
    exit 1
}
cp "$work/build.log" "$out/build.log"
deb=$(ls "$work"/wardlyn_*.deb)
desktop=$(ls "$work"/wardlyn-desktop_*.deb)
# Both executables are stripped: their debug information is in the dbgsym
# packages, where debuggers and perf find it by build id.
for binary in wardlyn wardlyn-desktop; do
    dbgsym=$(ls "$work"/${binary}-dbgsym_*.*deb 2>/dev/null || true)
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

# Written last under their final names: a run that stopped half-way leaves
# no package that the root or the tests would take for a finished one.
cp "$desktop" "$out/wardlyn-desktop.deb.part"
cp "$work/upgrade.deb" "$out/wardlyn-upgrade.deb.part"
cp "$deb" "$out/wardlyn.deb.part"
mv "$out/wardlyn-desktop.deb.part" "$out/wardlyn-desktop.deb"
mv "$out/wardlyn-upgrade.deb.part" "$out/wardlyn-upgrade.deb"
mv "$out/wardlyn.deb.part" "$out/wardlyn.deb"
echo "built $(basename "$deb") and its upgrade ${version}+upgrade1 in $out"
