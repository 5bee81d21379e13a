#!/usr/bin/env bash
# Builds the Debian package from this tree and checks it with lintian.
# Installs the build dependencies it needs (as root on Debian 12). The
# package and its lintian report end up in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/install-deps.sh package

# Build in a copy, so that the tree keeps no debhelper leftovers.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/wardlyn"
tar -C "$top" --exclude='./build*' --exclude='./dist' --exclude='./.git' \
    --exclude='./obj-*' -cf - . | tar -C "$work/wardlyn" -xf -

(cd "$work/wardlyn" && dpkg-buildpackage -us -uc -b -j"$(nproc)")

mkdir -p "$top/dist"
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$top/dist/"
deb=$(ls "$work"/wardlyn_*.deb)
echo "Package: dist/$(basename "$deb")"
lintian --fail-on error,warning --info "$work"/*.changes | tee "$top/dist/lintian.txt"
echo "lintian: no errors or warnings"
