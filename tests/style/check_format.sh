#!/usr/bin/env bash
# Checks that every C++ file of the tree follows .clang-format, as
# clang-format 14 (Debian 12's) lays it out. Usage: check_format.sh SOURCE_DIR.
# Exits 77 (skipped) when clang-format is not installed.
set -euo pipefail
cd "$1"

format=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n "$format" ]] || { echo "skipped: clang-format is not installed"; exit 77; }

mapfile -d '' files < <(find app arp bench platform res tests ui update \
    \( -name '*.cpp' -o -name '*.h' \) -not -path 'tests/fixtures/*' -print0 | sort -z)
"$format" --dry-run -Werror --style=file "${files[@]}"
echo "${#files[@]} files follow .clang-format"
