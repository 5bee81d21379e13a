// From the kernel's notification that our IPv6 default route was deleted to
// the route made again: the events socket woken, the message read and
// parsed, and one RTM_NEWROUTE acked. Each iteration deletes the route from
// a second socket (as an administrator or a script would) and starts the
// clock once the kernel has acked the deletion, so that only our side is
// timed. It runs in a namespace of its own, on a veth pair it makes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/router_events.h"
#include "arp/netlink/router_routes.h"
#include "bench/lab_namespace.h"

namespace wardlyn::netlink {
namespace {

Ipv6Address Router() {
    Ipv6Address address{};
    ::inet_pton(AF_INET6, "fe80::1", address.data());
    return address;
}

bool OursGone(const std::vector<RouterEvent>& events) {
    return std::ranges::any_of(events, [](const RouterEvent& event) {
        return event.kind == RouterEvent::Kind::DefaultRouteGone &&
               std::ranges::any_of(event.routes, IsOwnRoute);
    });
}

void BM_ReAddAfterDeletion(benchmark::State& state) {
    const std::string entered = bench::EnterPrivateNetns(
        "ip link add v0 type veth peer name v1 && ip link set dev v0 addrgenmode none && "
        "ip link set v0 up && ip link set v1 up && ip addr add fe80::10/64 dev v0 nodad");
    if (!entered.empty()) {
        state.SkipWithError(entered.c_str());
        return;
    }
    const std::uint32_t ifIndex = ::if_nametoindex("v0");
    auto ours = NetlinkSocket::Open();
    auto theirs = NetlinkSocket::Open();
    auto events = RouterEvents::Open();
    if (!ours || !theirs || !events || !AddOwnDefaultRoute(*ours, ifIndex, Router())) {
        state.SkipWithError("cannot open netlink sockets or add the route");
        return;
    }
    (void)events->Read();
    for (auto _ : state) {
        if (!RemoveOwnDefaultRoute(*theirs, ifIndex, Router())) {
            state.SkipWithError("delete failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            pollfd ready{events->Fd(), POLLIN, 0};
            ::poll(&ready, 1, 1000);
            const auto read = events->Read();
            if (!read) {
                state.SkipWithError("events failed");
                return;
            }
            if (OursGone(*read)) break;
        }
        if (!AddOwnDefaultRoute(*ours, ifIndex, Router())) {
            state.SkipWithError("re-add failed");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The re-add's own notification is not part of the next iteration.
        (void)events->Read();
    }
}
BENCHMARK(BM_ReAddAfterDeletion)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wardlyn::netlink

BENCHMARK_MAIN();
