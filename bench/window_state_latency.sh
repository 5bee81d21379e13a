#!/usr/bin/env bash
# From a call to the service (Lift, what 取消保护 sends; Protect, what
# 保护网关 sends) to the window beside it showing the new state on the
# screen: the service on a system bus of its own, the window under an X
# server, both in a lab namespace. The time runs from the call's start until
# the window's pixels change, as the X server holds them; median and worst
# of ROUNDS rounds (20). Prints "RESULT name value" lines. Run as root.
#   bash bench/window_state_latency.sh [path/to/wardlyn [path/to/bench_screen_answer]]
set -euo pipefail
cd "$(dirname "$0")/.."
wardlyn=${1:-$PWD/build-bench/app/wardlyn}
answer=${2:-$PWD/build-bench/bench/bench_screen_answer}
rounds=${ROUNDS:-20}

# shellcheck source=bench/desktop_lab.sh
source bench/desktop_lab.sh
make_lab 0

# A system bus of the bench's own: the system bus's default rules and the
# package's policy for the service's name.
address="unix:path=$folder/system_bus"
cat >"$folder/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>$address</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><deny own="*"/><deny send_type="method_call"/>
<allow send_type="signal"/><allow send_requested_reply="true" send_type="method_return"/>
<allow send_requested_reply="true" send_type="error"/><allow receive_type="method_call"/>
<allow receive_type="method_return"/><allow receive_type="error"/><allow receive_type="signal"/>
<allow send_destination="org.freedesktop.DBus"/></policy>
<include>$PWD/packaging/example.tarnbrook.Wardlyn.conf</include></busconfig>
CONF
dbus-daemon --nofork --nopidfile --config-file="$folder/bus.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$folder/system_bus" ]] && break; sleep 0.1; done
ip netns exec "$pc" env DBUS_SYSTEM_BUS_ADDRESS="$address" XDG_STATE_HOME="$folder" \
    STATE_DIRECTORY="$folder/wardlyn" "$wardlyn" --headless --bus >"$folder/service.log" 2>&1 &
pids+=($!)
call() {
    busctl --address="$address" call example.tarnbrook.Wardlyn /example/tarnbrook/Wardlyn \
        example.tarnbrook.Wardlyn.Guard "$1"
}
for _ in $(seq 50); do call Protect >/dev/null 2>&1 && break; sleep 0.1; done

start_x
ip netns exec "$pc" env DISPLAY="$display" DBUS_SYSTEM_BUS_ADDRESS="$address" \
    XDG_RUNTIME_DIR="$folder" XDG_STATE_HOME="$folder" \
    STATE_DIRECTORY="$folder/wardlyn" "$wardlyn" >"$folder/window.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '服务' 2>/dev/null | head -1) || true
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || { cat "$folder/window.log" "$folder/service.log" >&2; exit 1; }
sleep 2
eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"

measure() {  # measure METHOD: milliseconds until the window shows the change
    local said
    said=$(DISPLAY=$display "$answer" "$X" "$Y" "$WIDTH" "$HEIGHT" 3000 -- \
        busctl --address="$address" call example.tarnbrook.Wardlyn /example/tarnbrook/Wardlyn \
        example.tarnbrook.Wardlyn.Guard "$1")
    # A window that never showed it counts as the whole wait.
    [[ "$said" =~ ^[0-9.]+$ ]] && echo "$said" || echo 3000
}
lift=()
protect=()
for _ in $(seq "$rounds"); do
    lift+=("$(measure Lift)")
    sleep 0.5
    protect+=("$(measure Protect)")
    sleep 0.5
done
report() {  # report NAME VALUES...
    local name=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v name="$name" '
        { v[NR] = $1 }
        END { printf "RESULT %s_median_ms %s\nRESULT %s_worst_ms %s\n",
              name, v[int((NR + 1) / 2)], name, v[NR] }'
}
report window_lift_shown "${lift[@]}"
report window_protect_shown "${protect[@]}"
