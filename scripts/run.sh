#!/usr/bin/env bash
# Installs what the build needs and a CJK font (the window's texts are
# Chinese: without such a font they show as boxes), builds Wardlyn and starts
# it. Arguments are passed on to the program (e.g. --headless, --list).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWARDLYN_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec ./build/app/wardlyn "$@"
