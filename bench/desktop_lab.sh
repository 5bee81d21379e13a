# shellcheck shell=bash
# Sourced by the window benches (after `set -euo pipefail`): a lab of two
# network namespaces, the PC ($pc) with its default route through the gateway
# ($gw), an X server on $display with the twm window manager, a folder of
# the bench's own ($folder), and the removal of all of it, and of every
# process in $pids, at exit.

pc=wardlyn-bench-pc-$$
gw=wardlyn-bench-gw-$$
display=:$((500 + $$ % 400))
folder=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$pc" 2>/dev/null || true
    ip netns del "$gw" 2>/dev/null || true
    [[ "$folder" == /tmp/tmp.* ]] && rm -rf "$folder"
}
trap cleanup EXIT

# make_lab [ENTRIES]: the two hosts, and ENTRIES permanent neighbours of
# the PC's besides the gateway (0 unless given).
make_lab() {
    ip netns add "$pc"
    ip netns add "$gw"
    ip -n "$pc" link add eth0 type veth peer name eth0 netns "$gw"
    for ns in "$pc" "$gw"; do ip -n "$ns" link set lo up; ip -n "$ns" link set eth0 up; done
    ip -n "$pc" addr add 198.18.0.10/15 dev eth0
    ip -n "$gw" addr add 198.18.0.1/15 dev eth0
    ip -n "$pc" route add default via 198.18.0.1
    local entries=${1:-0} i
    for ((i = 2; i < entries + 2; ++i)); do
        printf 'neigh add 198.18.%d.%d lladdr 02:00:00:%02x:%02x:01 dev eth0 nud permanent\n' \
            $((4 + i / 256)) $((i % 256)) $((i / 256)) $((i % 256))
    done | ip -n "$pc" -batch -
}

# start_x: Xvfb and twm. Windows are placed at once: twm's default lets the
# user place each one, holding the server meanwhile.
start_x() {
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
    printf 'NoGrabServer\nRandomPlacement\n' >"$folder/twmrc"
    DISPLAY=$display LC_ALL=C twm -f "$folder/twmrc" >/dev/null 2>&1 &
    pids+=($!)
}
