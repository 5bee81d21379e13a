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

# shellcheck source=bench/desktop_lab.sh
source bench/desktop_lab.sh
make_lab 1000

start_x
DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 100 --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1

ip netns exec "$pc" env DISPLAY="$display" XDG_RUNTIME_DIR="$folder" "$wardlyn" 2>"$folder/log" &
pid=$!
pids+=("$pid")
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
