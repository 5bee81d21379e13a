#!/usr/bin/env bash
# Checks the installable files with the tools that judge them: the service's
# sandbox score, the journal catalog, the AppStream data, the desktop entry
# and the man page.
# Usage: check_packaging.sh SOURCE_DIR BUILD_DIR. Exits 77 (skipped) when a
# tool is missing.
set -euo pipefail
source_dir=$1
build_dir=$2

for tool in systemd-analyze journalctl appstreamcli desktop-file-validate scdoc man; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# 2.0 at most on systemd's exposure scale (the threshold counts tenths).
systemd-analyze security --offline=yes --threshold=20 "$build_dir/packaging/wardlyn.service"

appstreamcli validate --no-net --pedantic \
    "$source_dir/packaging/example.tarnbrook.Wardlyn.metainfo.xml"

desktop-file-validate "$build_dir/packaging/example.tarnbrook.Wardlyn.desktop"

page=$(mktemp)
catalog_root=$(mktemp -d)
trap 'rm -f "$page"; rm -rf "$catalog_root"' EXIT

# journalctl takes every entry of the catalog, as the package's trigger
# makes it do on an installed system.
mkdir -p "$catalog_root/usr/lib/systemd/catalog"
cp "$source_dir/packaging/wardlyn.catalog" "$catalog_root/usr/lib/systemd/catalog/"
journalctl --root="$catalog_root" --update-catalog
entries=$(grep -c '^-- ' "$source_dir/packaging/wardlyn.catalog")
taken=$(journalctl --root="$catalog_root" --list-catalog | grep -c ' wardlyn: ')
[[ "$taken" == "$entries" ]] || { echo "journalctl took $taken of $entries catalog entries"; exit 1; }

scdoc < "$source_dir/docs/wardlyn.1.scd" > "$page"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || { echo "man page warnings:"; echo "$warnings"; exit 1; }
echo "packaging files pass their checks"
