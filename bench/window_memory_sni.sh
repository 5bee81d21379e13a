#!/usr/bin/env bash
# Resident memory of the main window on a StatusNotifierItem desktop (a D-Bus
# session bus and xfce4-panel's status tray, as Xfce has it), against a
# minimal Qt Widgets program with a window and a tray icon in the same
# session, measured side by side. The window guards the gateway of a lab
# namespace with 1,000 neighbour entries, hidden to the tray as it lives.
# Prints "window KiB", "minimal KiB" and "ratio". Run as root.
#   bash bench/window_memory_sni.sh [path/to/wardlyn [path/to/minimal_tray_window]]
set -euo pipefail
cd "$(dirname "$0")/.."
wardlyn=${1:-$PWD/build-bench/app/wardlyn}
minimal=${2:-$PWD/build-bench/bench/minimal_tray_window}
settle=${SETTLE_SECONDS:-10}

# shellcheck source=bench/desktop_lab.sh
source bench/desktop_lab.sh
make_lab 1000

start_x

# The desktop session: its bus, and the panel with its configuration.
mkdir -p "$folder/config/xfce4/xfconf/xfce-perchannel-xml" "$folder/runtime"
chmod 700 "$folder/runtime"
cp tests/desktop/xfce4-panel.xml "$folder/config/xfce4/xfconf/xfce-perchannel-xml/"
session=(env DISPLAY="$display" HOME="$folder" XDG_CONFIG_HOME="$folder/config"
         XDG_RUNTIME_DIR="$folder/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/bus")
"${session[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$folder/bus" \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$folder/bus" ]] && break; sleep 0.1; done
"${session[@]}" xfce4-panel >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    "${session[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
    sleep 0.2
done

ip netns exec "$pc" "${session[@]}" "$wardlyn" 2>"$folder/log" &
window=$!
pids+=("$window")
"${session[@]}" "$minimal" 2>/dev/null &
yardstick=$!
pids+=("$yardstick")
sleep 3
# As it lives: hidden to the tray (Esc), its icon drawn by the panel.
for id in $(DISPLAY=$display xdotool search --name '^Wardlyn Version'); do
    DISPLAY=$display xdotool windowfocus "$id" key Escape 2>/dev/null || true
done
sleep "$settle"
kill -0 "$window" || { cat "$folder/log" >&2; exit 1; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
window_rss=$(rss "$window")
minimal_rss=$(rss "$yardstick")
echo "window $window_rss KiB"
echo "minimal $minimal_rss KiB"
awk -v w="$window_rss" -v m="$minimal_rss" 'BEGIN { printf "ratio %.2f\n", w / m }'
if [[ -n "${DETAIL:-}" ]]; then
    # Where each one's resident pages are: anonymous memory (the heap) and each file.
    for pid in "$window" "$yardstick"; do
        echo "-- $(cat "/proc/$pid/comm")"
        awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anon]" : $6 }
             /^Rss:/ { rss[name] += $2 }
             END { for (n in rss) printf "%8d KiB  %s\n", rss[n], n }' "/proc/$pid/smaps" |
            sort -rn | head -"${DETAIL}"
    done
fi
