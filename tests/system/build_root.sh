#!/usr/bin/env bash
# Makes the Debian 12 root that the system tests boot: systemd, D-Bus,
# polkit, journald and node_exporter, plus every package the built wardlyn
# and its window need, since the container has no network to fetch them at
# install time.
#   build_root.sh PACKAGE OUT
# OUT/root.tar is kept and reused while the package's dependencies stay the
# same.
set -euo pipefail
deb=$1
out=$2

# Missing tools are a skip (77), unless CI requires the tier.
skip() {
    echo "$1" >&2
    [[ "${WARDLYN_REQUIRE_SYSTEM_TIER:-}" == 1 ]] && exit 1
    exit 77
}
[[ $(id -u) -eq 0 ]] || skip "the root is made as root (mmdebstrap in root mode)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is missing: bash scripts/install-deps.sh test"
[[ -f "$deb" ]] || {
    echo "no package at $deb: the system_packages test makes it" >&2
    exit 1
}

# "libc6 (>= 2.34), libqt6core6 (>= 6.4) | foo, ..." -> "libc6,libqt6core6,...", of
# the package and of the window's package beside it, which depends on the
# package itself (installed by the tests, not from Debian).
desktop=$(dirname "$deb")/wardlyn-desktop.deb
fields() {
    dpkg-deb -f "$deb" Depends
    if [[ -f "$desktop" ]]; then
        echo ","
        dpkg-deb -f "$desktop" Depends
    fi
}
depends=$(fields | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' \
    -e 's/[[:space:]]//g' -e '/^$/d' -e '/^wardlyn$/d' | sort -u | paste -sd, -)
base=systemd,systemd-sysv,dbus,libnss-systemd,polkitd,pkexec,libpam-systemd,iproute2
# prometheus brings promtool, which lints what node_exporter serves.
base+=,prometheus-node-exporter,prometheus,curl,util-linux
# procps: the tests find a user's processes with pgrep.
base+=,procps
include="$base,$depends"

mkdir -p "$out"
out=$(realpath "$out")
if [[ -f "$out/root.tar" && "$(cat "$out/root.include" 2>/dev/null)" == "$include" ]]; then
    echo "reusing $out/root.tar"
    exit 0
fi

work=$(mktemp -d /tmp/wardlyn-root-XXXXXX)
trap 'rm -rf "$work"' EXIT
mmdebstrap --variant=minbase --include="$include" bookworm "$work/root.tar" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" \
    >"$work/mmdebstrap.log" 2>&1 || {
    tail -n 40 "$work/mmdebstrap.log" >&2
    exit 1
}
mv "$work/root.tar" "$out/root.tar.part"
mv "$out/root.tar.part" "$out/root.tar"
echo "$include" >"$out/root.include"
echo "made $out/root.tar with $include"
