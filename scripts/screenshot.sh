#!/usr/bin/env bash
# Starts the real program under Xvfb, with a CJK font, a window manager and a
# tray host, in a small lab of network namespaces (a PC and its gateway), and saves a
# screenshot of the screen to docs/screenshot.png. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWARDLYN_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

pc=wardlyn-shot-pc-$$
gw=wardlyn-shot-gw-$$
display=:$((90 + $$ % 9))
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    ip netns del "$pc" 2>/dev/null || true
    ip netns del "$gw" 2>/dev/null || true
    rm -f "${twmrc:-}"
    [[ "${state:-}" == /tmp/tmp.* ]] && rm -rf "$state"
    return 0
}
trap cleanup EXIT

# The PC's gateway answers ARP; a few more hosts fill the list.
ip netns add "$pc"
ip netns add "$gw"
ip -n "$pc" link add eth0 type veth peer name eth0 netns "$gw"
ip -n "$pc" link set lo up
ip -n "$gw" link set lo up
ip -n "$pc" link set eth0 up
ip -n "$gw" link set eth0 up
ip -n "$pc" addr add 198.51.100.10/24 dev eth0
ip -n "$gw" addr add 198.51.100.1/24 dev eth0
ip -n "$pc" route add default via 198.51.100.1
for host in 23 42 77; do
    ip -n "$pc" neigh add "198.51.100.$host" lladdr "02:00:5e:10:00:$host" dev eth0 nud stale
done

Xvfb "$display" -screen 0 800x520x24 -nolisten tcp -noreset &
pids+=($!)
sleep 1
# A window manager draws the caption; the tray host holds the icon.
twmrc=$(mktemp)
printf 'RandomPlacement\nNoGrabServer\n' >"$twmrc"
DISPLAY=$display LC_ALL=C twm -f "$twmrc" >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 120 --height 24 &
pids+=($!)
# The lab's gateway is remembered in a folder of the lab's own, not the user's.
state=$(mktemp -d)
ip netns exec "$pc" env DISPLAY="$display" LANG=zh_CN.UTF-8 XDG_STATE_HOME="$state" \
    STATE_DIRECTORY="$state/wardlyn" \
    ./build/app/wardlyn &
pids+=($!)
sleep 4
mkdir -p docs
DISPLAY=$display import -window root docs/screenshot.png
echo "saved docs/screenshot.png"
