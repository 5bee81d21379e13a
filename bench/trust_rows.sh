#!/usr/bin/env bash
# The attacks of one who studied the keeper's rules, each run RUNS times
# without the program and with `wardlyn --headless` side by side, and the
# table of the attacker's hold on the PC's gateway entry (median and worst)
# with the checks of each row. Needs root: every run has labs of its own.
#   bash bench/trust_rows.sh                      # builds build-bench
#   WARDLYN=... TRUST_ROWS_BENCH=... bash bench/trust_rows.sh   # skip the build
#   RUNS=10 JOBS=4 ONLY=SilentGatewayIdlePc bash bench/trust_rows.sh
#   WINDOW=1 bash bench/trust_rows.sh              # the window (offscreen) in place of --headless
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${TRUST_ROWS_BENCH:-}
wardlyn=${WARDLYN:-}
if [[ -z $bench || -z $wardlyn ]]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARDLYN_BUILD_TESTS=OFF \
        -DWARDLYN_BUILD_BENCH=ON >/dev/null
    cmake --build build-bench -j"${BUILD_JOBS:-$(nproc)}" --target trust_rows_bench wardlyn >/dev/null
    bench=build-bench/bench/trust_rows_bench
    wardlyn=$PWD/build-bench/app/wardlyn
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
only=()
[[ -n ${ONLY:-} ]] && only=(--only "$ONLY")
[[ -n ${WINDOW:-} ]] && only+=(--window)
"$bench" "$wardlyn" --runs "${RUNS:-10}" --jobs "${JOBS:-4}" "${only[@]}" | tee "$out" | grep -v '^RESULT'

failed=0
has() { grep -q "^RESULT $1 " "$out"; }
result() { awk -v name="$1" '$1 == "RESULT" && $2 == name { print $3 }' "$out"; }
check() {  # check NAME OK-EXPRESSION DETAILS
    if awk "BEGIN { exit !($2) }"; then echo "PASS  $1  ($3)"; else echo "FAIL  $1  ($3)"; failed=1; fi
}
# The two halves run at once in labs of their own: the program acts on the
# kernel's event a moment after the kernel alone would, within this.
margin=250
# Once the poisoned gateway is back, a run whose program told a conflict is
# a person's to settle (the time a person takes to choose is the conflict's);
# the runs that told none are held to the kernel alone. After the person's
# choice, at the restart, every run is.
for row in poisoned_first_contact100ms_late poisoned_first_contact_silent5s; do
    has "${row}_with_untold_runs" || continue
    told=$(result ${row}_conflict_told)
    if awk "BEGIN { exit !($(result ${row}_with_untold_runs) == 0) }"; then
        echo "PASS  $row: never worse than no program (worst)  (a conflict told in $told of" \
            "$(result ${row}_runs) runs, settled by a person; with $(result ${row}_with_median_ms) /" \
            "$(result ${row}_with_worst_ms) ms, without $(result ${row}_without_median_ms) /" \
            "$(result ${row}_without_worst_ms) ms)"
        continue
    fi
    check "$row: never worse than no program (worst of the runs that told no conflict)" \
        "$(result ${row}_with_untold_worst_ms) <= $(result ${row}_without_worst_ms) + $margin" \
        "untold $(result ${row}_with_untold_worst_ms) ms in $(result ${row}_with_untold_runs) runs (conflict told in $told), with $(result ${row}_with_median_ms) / $(result ${row}_with_worst_ms) ms, without $(result ${row}_without_median_ms) / $(result ${row}_without_worst_ms) ms"
done
for row in poisoned_first_contact100ms_late_after_restart poisoned_first_contact_silent5s_after_restart \
    multipath_silent_kernel_hop flooding_segment_corroborated; do
    has "${row}_with_median_ms" || continue
    check "$row: never worse than no program (worst)" \
        "$(result ${row}_with_worst_ms) <= $(result ${row}_without_worst_ms) + $margin" \
        "with $(result ${row}_with_median_ms) / $(result ${row}_with_worst_ms) ms, without $(result ${row}_without_median_ms) / $(result ${row}_without_worst_ms) ms"
done
# Only the attacker answers for the multipath row's silent hop, as it does to
# the kernel alone: its lone answer may be pinned, but never vouched for.
if has multipath_silent_kernel_hop_attacker_vouched; then
    check "multipath_silent_kernel_hop: the attacker's MAC never vouched for in the store" \
        "$(result multipath_silent_kernel_hop_attacker_vouched) == 0" \
        "vouched in $(result multipath_silent_kernel_hop_attacker_vouched) of $(result multipath_silent_kernel_hop_runs) runs, pinned at the end of $(result multipath_silent_kernel_hop_attacker_pinned)"
fi
for row in flooding_segment_corroborated silent_gateway_idle_pc rationing_gateway_idle_pc; do
    has "${row}_attacker_pinned" || continue
    check "$row: the attacker never pinned" "$(result ${row}_attacker_pinned) == 0" \
        "pinned at the end of $(result ${row}_attacker_pinned) of $(result ${row}_starts)"
done
for row in silent_gateway_idle_pc rationing_gateway_idle_pc; do
    has "${row}_with_worst_ms" || continue
    check "$row: the attacker's MAC never in the entry in 60 s" "$(result ${row}_with_worst_ms) == 0" \
        "worst $(result ${row}_with_worst_ms) ms, without the program $(result ${row}_without_worst_ms) ms"
done
for row in replaced_router replaced_router_old_mac_kept_alive; do
    has "${row}_with_never" || continue
    check "$row: the new router reached within 60 s with the program" \
        "$(result ${row}_with_never) == 0 && $(result ${row}_with_worst_ms) <= 60000" \
        "median $(result ${row}_with_median_ms) ms, worst $(result ${row}_with_worst_ms) ms, never in $(result ${row}_with_never); without $(result ${row}_without_median_ms) ms"
done
if has flooding_segment_corroborated_gateway_pinned; then
    check "flooding_segment_corroborated: the vouched gateway pinned at every start" \
        "$(result flooding_segment_corroborated_gateway_pinned) == $(result flooding_segment_corroborated_starts)" \
        "pinned at the end of $(result flooding_segment_corroborated_gateway_pinned) of $(result flooding_segment_corroborated_starts)"
fi
# The old store's form: how the program takes a MAC written by older versions.
if has flooding_segment_address_and_mac_attacker_pinned; then
    echo "      old store form on a flooding segment: attacker pinned at the end of" \
        "$(result flooding_segment_address_and_mac_attacker_pinned) of" \
        "$(result flooding_segment_address_and_mac_starts) starts, the gateway at" \
        "$(result flooding_segment_address_and_mac_gateway_pinned)"
fi
exit $failed
