#!/usr/bin/env bash
# Resident memory of the main window as a user has it: the real program under
# an X server (Xvfb) with a CJK font, a window manager and a notification
# area, guarding the gateway of a lab namespace with 1,000 neighbour entries.
# Prints "rss KiB" and "peak KiB" after the window has settled; DETAIL=N also
# lists the N largest parts of the resident memory. Run as root.
#   bash bench/window_memory.sh [path/to/wardlyn]
set -euo pipefail
cd "$(dirname "$0")/.."
wardlyn=${1:-$PWD/build-bench/app/wardlyn}
settle=${SETTLE_SECONDS:-10}

pc=wardlyn-mem-pc-$$
gw=wardlyn-mem-gw-$$
display=:$((500 + $$ % 400))
folder=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$pc" 2>/dev/null || true
    ip netns del "$gw" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT

ip netns add "$pc"
ip netns add "$gw"
ip -n "$pc" link add eth0 type veth peer name eth0 netns "$gw"
for ns in "$pc" "$gw"; do ip -n "$ns" link set lo up; ip -n "$ns" link set eth0 up; done
ip -n "$pc" addr add 198.18.0.10/15 dev eth0
ip -n "$gw" addr add 198.18.0.1/15 dev eth0
ip -n "$pc" route add default via 198.18.0.1
for i in $(seq 2 1001); do
    printf 'neigh add 198.18.%d.%d lladdr 02:00:00:%02x:%02x:01 dev eth0 nud permanent\n' \
        $((4 + i / 256)) $((i % 256)) $((i / 256)) $((i % 256))
done | ip -n "$pc" -batch -

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display LC_ALL=C twm >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1

ip netns exec "$pc" env DISPLAY="$display" XDG_RUNTIME_DIR="$folder" "$wardlyn" 2>"$folder/log" &
pid=$!
pids+=($pid)
sleep "$settle"
kill -0 "$pid" || { cat "$folder/log" >&2; exit 1; }
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
echo "rss $rss KiB"
echo "peak $peak KiB"
# Pages of its own (heap, stacks) and pages of files (libraries, fonts),
# which other programs share.
awk '/RssAnon|RssFile|RssShmem/ {print $1, $2, $3}' "/proc/$pid/status"
if [[ -n "${DETAIL:-}" ]]; then
    # Where the resident pages are: anonymous memory (the heap) and each file.
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anon]" : $6 }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) printf "%8d KiB  %s\n", rss[n], n }' "/proc/$pid/smaps" | sort -rn | head -"${DETAIL}"
fi
