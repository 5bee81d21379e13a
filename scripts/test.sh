#!/usr/bin/env bash
# Installs what the tests need, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test tier as ctest labels: unit
# (pure logic on fakes), gui (dialogs under Qt's offscreen platform), e2e (the
# real program and kernel in network namespaces) and desktop (the real program
# under Xvfb with a window manager and a tray host, driven by pointer and
# keys). The e2e and desktop tiers need root for their network namespaces and
# skip without it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DWARDLYN_SANITIZE=ON -DWARDLYN_BUILD_TESTS=ON
cmake --build build-test -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-test
ctest --output-on-failure --timeout 600 -j2 "$@"
