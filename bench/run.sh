#!/usr/bin/env bash
# Builds the benchmarks and checks the speed and memory targets. Needs root:
# every measurement runs in network namespaces made for it.
#   bash bench/run.sh            # all checks, a one-minute memory soak
#   SOAK_SECONDS=3600 bash bench/run.sh
#   FLOOD_SECONDS=60 bash bench/run.sh   # the flood's length (default 30 s)
#   SECOND_RUNS=3 bash bench/run.sh      # runs per attacker row (default 10, ~100 min)
#   BUS_FLOOD_SECONDS=60 bash bench/run.sh  # the bus flood's length (default 20 s)
#   TRUST_RUNS=3 bash bench/run.sh       # runs per row of the trust table (default 10, ~15 min)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARDLYN_BUILD_TESTS=OFF -DWARDLYN_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
wardlyn=$PWD/build-bench/app/wardlyn
out=build-bench/results
mkdir -p "$out"
failed=0
check() {  # check NAME OK-EXPRESSION DETAILS
    if awk "BEGIN { exit !($2) }"; then echo "PASS  $1  ($3)"; else echo "FAIL  $1  ($3)"; failed=1; fi
}

# 1. A rebuild against a bare dump of the same table, and its growth.
./build-bench/bench/rebuild_bench --benchmark_format=csv --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null >"$out/rebuild.csv"
median() { grep "^\"$1/$2_median\"" "$out/rebuild.csv" | cut -d, -f3; }  # real_time
dump10k=$(median BM_BareDump 10000); rebuild10k=$(median BM_Rebuild 10000)
check "rebuild of 10,000 entries <= 1.5x bare dump" "$rebuild10k <= 1.5 * $dump10k" \
    "rebuild ${rebuild10k} us, dump ${dump10k} us"
# The kernel's own dump grows faster than linearly at these sizes; the
# rebuild grows linearly when it stays in the same proportion to it.
for size in 20000 50000; do
    dump=$(median BM_BareDump $size); rebuild=$(median BM_Rebuild $size)
    check "rebuild of $size entries <= 1.5x bare dump" "$rebuild <= 1.5 * $dump" \
        "rebuild ${rebuild} us, dump ${dump} us"
done

# 2. --list against `ip -4 neigh show` on 10,000 entries.
ns=wardlyn-bench-$$
cleanup() { ip netns del "$ns" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link add wb0 type veth peer name wb1
ip -n "$ns" link set wb0 up
ip -n "$ns" addr add 198.18.0.1/15 dev wb0
for i in $(seq 2 10001); do
    printf 'neigh add 198.18.%d.%d lladdr 02:00:00:%02x:%02x:01 dev wb0 nud permanent\n' \
        $((i / 256)) $((i % 256)) $((i / 256)) $((i % 256))
done | ip -n "$ns" -batch -
hyperfine -N --warmup 5 --runs 50 --export-json "$out/list.json" \
    "ip netns exec $ns $wardlyn --list" "ip netns exec $ns ip -4 neigh show" >/dev/null
read -r list ip < <(grep '"mean"' "$out/list.json" | tr -dc '0-9.\n' | paste -sd' ')
check "--list no slower than ip -4 neigh show" "$list <= $ip * 1.05" "list ${list} s, ip ${ip} s"

# 3. Binding in a lab, and process start to pinned entry.
./build-bench/bench/startup_bench "$wardlyn" --benchmark_format=csv 2>/dev/null >"$out/startup.csv"
protect=$(grep '^"BM_Protect"' "$out/startup.csv" | cut -d, -f3)
started=$(grep '^"BM_HeadlessStartToPinned' "$out/startup.csv" | cut -d, -f3)
# A resolution listens 250 ms after the first answer for a second MAC (a
# faster attacker beside a busy gateway); binding's own work comes on top.
listen_us=250000
check "binding under 1 ms beyond the 250 ms listening window" "$protect < $listen_us + 1000" \
    "${protect} us"
check "--headless pinned within 50 ms of start beyond the listening window" \
    "$started < $listen_us / 1000 + 50" "${started} ms"

# 4. Resident memory of --headless with 1,000 entries, and its growth.
ip -n "$ns" neigh flush dev wb0 nud all
for i in $(seq 2 1001); do
    printf 'neigh add 198.18.%d.%d lladdr 02:00:00:%02x:%02x:01 dev wb0 nud permanent\n' \
        $((i / 256)) $((i % 256)) $((i / 256)) $((i % 256))
done | ip -n "$ns" -batch -
ip netns exec "$ns" "$wardlyn" --headless 2>/dev/null &
pid=$!
sleep 10
first=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
sleep "${SOAK_SECONDS:-60}"
last=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
kill -TERM "$pid"; wait "$pid" || true
check "--headless under 8 MB resident" "$peak < 8192" "peak ${peak} KiB"
check "--headless does not grow" "$last <= $first + 64" "${first} KiB -> ${last} KiB"

# 5. The window: one refresh of 10,000 rows, and the idle program with 1,000.
./build-bench/bench/gui_refresh_bench --benchmark_format=csv --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null >"$out/gui.csv"
refresh=$(grep '^"BM_DialogRefresh/10000_median"' "$out/gui.csv" | cut -d, -f3)
check "window refresh of 10,000 rows under 5 ms" "$refresh < 5" "${refresh} ms"

ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen "$wardlyn" 2>/dev/null &
pid=$!
sleep 10
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep "${IDLE_SECONDS:-60}"
after=$(ticks)
rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
cpu=$(awk "BEGIN { print 100 * ($after - $before) / ($hz * ${IDLE_SECONDS:-60}) }")
check "idle window with 1,000 entries under 0.5% of a core" "$cpu < 0.5" "${cpu}%"
check "window under 40 MB resident" "$rss < 40960" "peak ${rss} KiB"
# The same window as a user has it: a real X server, a CJK font, a window
# manager and a tray host.
xrss=$(bash bench/window_memory.sh "$wardlyn" | awk '/^rss/ {print $2}')
check "window under an X server under 40 MB resident" "$xrss < 40960" "${xrss} KiB"
# On a StatusNotifierItem desktop (session bus, xfce4-panel), beside a
# minimal Qt program with a window and a tray icon in the same session.
bash bench/window_memory_sni.sh "$wardlyn" >"$out/sni_memory.txt"
sni() { awk -v k="$1" '$1 == k {print $2}' "$out/sni_memory.txt"; }
check "window on a StatusNotifierItem desktop <= 1.25x a minimal Qt program" \
    "$(sni ratio) <= 1.25" "$(sni window) KiB against $(sni minimal) KiB, $(sni ratio)x"

# 6. The update's digest against md5sum, and its download against curl.
MD5_BENCH=build-bench/bench/md5_bench bash bench/md5_vs_md5sum.sh | tail -1 >"$out/md5.txt" || true
cat "$out/md5.txt"
grep -q '^PASS' "$out/md5.txt" || failed=1
./build-bench/bench/download_bench 2>/dev/null | tail -1 | tee "$out/download.txt"
grep -q '^PASS' "$out/download.txt" || failed=1

# 7. Update mode's peak memory against a hostile update server.
./build-bench/bench/update_memory_bench "$wardlyn" build-bench/res/make_version_block \
    build-bench/tests/fixtures/wardlyn_update_stand_in | tee "$out/update_memory.txt"
grep -q '^PASS' "$out/update_memory.txt" || failed=1

# 8. The protection on a network as it behaves: a gateway 1-5 ms behind an
#    attacker who answers at once, the pin's return after network events
#    (from the kernel's event to the pinned entry, both seen on one netlink
#    listener), a 20,000 frames/s flood against the pinned PC, and attackers
#    that answer after the gateway: poisoned time with the program against
#    without it; and ICMP redirects forged in the gateway's name, whether
#    they move the route, without the program and with it.
./build-bench/bench/protection_bench "$wardlyn" --starts 20 --rounds 20 \
    --flood-seconds "${FLOOD_SECONDS:-30}" --second-runs "${SECOND_RUNS:-10}" 2>/dev/null | tee "$out/protection.txt" | grep -v '^RESULT'
result() { awk -v name="$1" '$1 == "RESULT" && $2 == name { print $3 }' "$out/protection.txt"; }
check "attacker never pinned in 20 racing starts" "$(result race_attacker_pinned) == 0" \
    "$(result race_attacker_pinned) of 20"
check "a good pin survives a restart under attack" "$(result restart_pin_lost) == 0" \
    "lost $(result restart_pin_lost) times"
for event in neigh_del flush_nud_all link_down_up replug; do
    check "pin back within 10 ms of $event" \
        "$(result repin_${event}_never_back) == 0 && $(result repin_${event}_max_ms) <= 10" \
        "median $(result repin_${event}_median_ms) ms, max $(result repin_${event}_max_ms) ms"
    check "the attacker's MAC never in the entry after $event" \
        "$(result poisoned_${event}_rounds) == 0" \
        "in $(result poisoned_${event}_rounds) of 20 rounds, up to $(result poisoned_${event}_max_ms) ms"
done
check "a forged redirect moves the route without the program" \
    "$(result redirect_moved_without_rounds) > 0" "in $(result redirect_moved_without_rounds) of 20 rounds"
check "a forged redirect never moves the route with the program" \
    "$(result redirect_moved_with_rounds) == 0 && $(result redirect_learned_stayed) == 0 && $(result redirect_table_left) == 0" \
    "moved in $(result redirect_moved_with_rounds) of 20 rounds, $(result redirect_refused) refused, told in $(result redirect_told_lines) lines"
for flood in flood flood_distinct; do
    check "$flood: pin held, under 2% of a core" \
        "$(result ${flood}_pin_held) == 1 && $(result ${flood}_cpu_percent) < 2" \
        "$(result ${flood}_cpu_percent)%"
    check "$flood: under 10 log lines a minute" "$(result ${flood}_log_lines_per_minute) < 10" \
        "$(result ${flood}_log_lines_per_minute) lines/min"
done
for attacker in 1ms_late 10ms_late 40ms_late retries_only broadcasts_only; do
    without=$(result second_${attacker}_without_median_ms)
    check "$attacker: never worse than no program" \
        "$(result second_${attacker}_none_median_ms) <= $without" \
        "median $(result second_${attacker}_none_median_ms) ms, without $without ms"
    for known in remembered declared; do
        check "$attacker, $known: the attacker's MAC never in the entry" \
            "$(result second_${attacker}_${known}_max_ms) == 0" \
            "worst $(result second_${attacker}_${known}_max_ms) ms"
    done
done

# 9. The attacks of one who studied the keeper's rules: each row without the
#    program and with it side by side, the attacker's hold on the entry.
RUNS="${TRUST_RUNS:-10}" WARDLYN="$wardlyn" TRUST_ROWS_BENCH=build-bench/bench/trust_rows_bench \
    bash bench/trust_rows.sh | tee "$out/trust_rows.txt" || true
grep -q '^FAIL' "$out/trust_rows.txt" && failed=1

# The service on a bus of its own, as a window meets it: 20 rounds each.
./build-bench/bench/bus_bench "$wardlyn" --rounds 20 >"$out/bus.txt"
bus() { grep "^RESULT $1 " "$out/bus.txt" | cut -d' ' -f3; }
check "取消保护 through the service: call to kernel under 100 ms (median)" \
    "$(bus bus_lift_to_kernel_median_ms) < 100" \
    "median $(bus bus_lift_to_kernel_median_ms) ms, worst $(bus bus_lift_to_kernel_worst_ms) ms"
check "the service's change to the client's signal under 100 ms (median)" \
    "$(bus bus_change_to_signal_median_ms) < 100" \
    "median $(bus bus_change_to_signal_median_ms) ms, worst $(bus bus_change_to_signal_worst_ms) ms"
echo "      保护网关 through the service (asks the gateway first): median" \
    "$(bus bus_protect_to_kernel_median_ms) ms"
# A user with no rights floods the service with Lift calls (50 connections,
# 128 in flight each) while polkit never answers: the pin tampered with is
# back within 10 ms all the same, the watchdog keeps being told, and the
# service's CPU and memory stay bounded.
./build-bench/bench/bus_flood_bench "$wardlyn" --rounds 20 --connections 50 --in-flight 128 \
    --flood-seconds "${BUS_FLOOD_SECONDS:-20}" >"$out/bus_flood.txt"
flood() { grep "^RESULT $1 " "$out/bus_flood.txt" | cut -d' ' -f3; }
for when in quiet flood; do
    check "pin back within 10 ms of a tampered entry ($when bus)" \
        "$(flood repin_${when}_never_back) == 0 && $(flood repin_${when}_worst_ms) <= 10" \
        "median $(flood repin_${when}_median_ms) ms, worst $(flood repin_${when}_worst_ms) ms"
done
check "the loop ticks under the flood (watchdog told every tick)" \
    "$(flood flood_watchdog_notifications) >= int($(flood flood_watchdog_expected))" \
    "$(flood flood_watchdog_notifications) notifications, $(flood flood_watchdog_expected) ticks due"
echo "      service under the flood: $(flood flood_cpu_percent)% of a core," \
    "peak $(flood flood_peak_rss_kib) KiB (quiet $(flood quiet_peak_rss_kib) KiB)"
check "the service under the flood under 16 MB resident" "$(flood flood_peak_rss_kib) < 16384" \
    "peak $(flood flood_peak_rss_kib) KiB"
# The same calls, until the window beside the service shows the new state.
bash bench/window_state_latency.sh "$wardlyn" >"$out/window_latency.txt"
shown() { grep "^RESULT $1 " "$out/window_latency.txt" | cut -d' ' -f3; }
check "the service's change shown in the window under 100 ms (median of Lift)" \
    "$(shown window_lift_shown_median_ms) < 100" \
    "median $(shown window_lift_shown_median_ms) ms, worst $(shown window_lift_shown_worst_ms) ms"
echo "      保护网关 until the window shows it: median $(shown window_protect_shown_median_ms) ms"

# What the IPv6 router's table adds to each real router advertisement.
./build-bench/bench/router_filter_bench 5000 10 >"$out/router_filter.txt"
ra() { grep "^$1 " "$out/router_filter.txt" | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }
for hook in input_hook ingress_hook; do
    check "the router table ($hook) adds under 5 us to a real advertisement (median)" \
        "$(ra $hook added_median_us) < 5" \
        "median $(ra $hook median_us) us against $(ra without_table median_us) us, worst $(ra $hook worst_us) us"
done

exit $failed
