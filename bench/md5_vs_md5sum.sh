#!/usr/bin/env bash
# Checks that GetFileMD5 is at least as fast as md5sum on the same 256 MiB
# file from the page cache, and prints the read buffer sizes for comparison.
#   bash bench/md5_vs_md5sum.sh
#   MD5_BENCH=/path/to/md5_bench bash bench/md5_vs_md5sum.sh   # skip the build
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${MD5_BENCH:-}
if [[ -z $bench ]]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARDLYN_BUILD_TESTS=OFF \
        -DWARDLYN_BUILD_BENCH=ON >/dev/null
    cmake --build build-bench -j"$(nproc)" --target md5_bench >/dev/null
    bench=build-bench/bench/md5_bench
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Repetitions interleaved, so a slow spell of the machine hits both sides.
"$bench" --benchmark_format=csv --benchmark_repetitions=7 --benchmark_min_time=1 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    2>/dev/null >"$out/md5.csv"
median() { grep "^\"$1_median\"" "$out/md5.csv" | cut -d, -f3; }  # real_time, ms

ours=$(median BM_GetFileMD5/real_time)
theirs=$(median BM_Md5sum/real_time)
for size in 4096 16384 65536 262144 1048576 4194304; do
    printf '  read buffer %7d bytes: %s ms\n' "$size" "$(median "BM_ReadLoop/$size/real_time")"
done
mib_per_s() { awk "BEGIN { printf \"%.0f\", 256 / ($1 / 1000) }"; }
details="GetFileMD5 ${ours} ms ($(mib_per_s "$ours") MiB/s), md5sum ${theirs} ms ($(mib_per_s "$theirs") MiB/s)"
if awk "BEGIN { exit !($ours <= $theirs) }"; then
    echo "PASS  GetFileMD5 at least as fast as md5sum on 256 MiB  ($details)"
else
    echo "FAIL  GetFileMD5 at least as fast as md5sum on 256 MiB  ($details)"
    exit 1
fi
