// What our table of router-advertisement rules adds to each real router
// advertisement: the time from a frame's sendto on one end of a veth pair
// (rt0, the router) to its reading on the other end's (pc0, the PC) raw ICMPv6 socket (which sees
// it after every netfilter hook and beside the kernel's own ndisc), without the table, with it in
// the input hook, and with it in the netdev ingress hook. The advertisement is the pinned router's
// own (its MAC, its link-local address, its link-layer option first), so every rule is evaluated
// and none drops it. Rounds of each alternate, so that the machine's drift falls on all three
// alike. Runs in a network namespace of its own.
//
//   router_filter_bench [advertisements per round] [rounds]
// prints one line per case: "case median_us p99_us worst_us".

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arp/netlink/nftables_router_filter.h"
#include "bench/lab_namespace.h"
#include "platform/posix/unique_fd.h"
#include "tests/tools/ndp_frame.h"

namespace {

using wardlyn::RouterFilterHook;
using wardlyn::RouterPin;
using wardlyn::netlink::NftablesRouterFilter;

double NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

bool LinkLocalOf(const char* device, std::uint8_t* address) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool found = false;
    for (ifaddrs* each = all; each != nullptr && !found; each = each->ifa_next) {
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET6 ||
            std::strcmp(each->ifa_name, device) != 0) {
            continue;
        }
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(each->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
            std::memcpy(address, &in6->sin6_addr, 16);
            found = true;
        }
    }
    freeifaddrs(all);
    return found;
}

bool MacOf(int fd, const char* device, std::uint8_t* mac) {
    ifreq request{};
    std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return false;
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return true;
}

struct Case {
    const char* name;
    bool table;
    RouterFilterHook hook;
    std::vector<double> us;
};

}  // namespace

int main(int argc, char** argv) {
    const long perRound = argc > 1 ? std::atol(argv[1]) : 1000;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 5;
    const std::string entered = wardlyn::bench::EnterPrivateNetns(
        "ip link set lo up\n"
        "ip link add name rt0 type veth peer name pc0\n"
        "sysctl -qw net.ipv6.conf.rt0.accept_dad=0 net.ipv6.conf.pc0.accept_dad=0\n"
        "sysctl -qw net.ipv6.conf.pc0.accept_ra=2 net.ipv6.conf.pc0.forwarding=0\n"
        "ip link set dev rt0 up\nip link set dev pc0 up\n");
    if (!entered.empty()) {
        std::fprintf(stderr, "%s\n", entered.c_str());
        return 1;
    }
    const wardlyn::UniqueFd sender(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    const wardlyn::UniqueFd reader(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
    icmp6_filter only{};
    ICMP6_FILTER_SETBLOCKALL(&only);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &only);
    std::uint8_t mac[6], source[16], allNodes[16];
    const std::uint8_t allNodesMac[6] = {0x33, 0x33, 0, 0, 0, 1};
    inet_pton(AF_INET6, "ff02::1", allNodes);
    if (!sender.Valid() || !reader.Valid() ||
        setsockopt(reader.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &only, sizeof only) != 0 ||
        setsockopt(reader.Get(), SOL_SOCKET, SO_BINDTODEVICE, "pc0", 4) != 0 ||
        !MacOf(sender.Get(), "rt0", mac) || !LinkLocalOf("rt0", source)) {
        std::perror("router_filter_bench: sockets");
        return 1;
    }
    wardlyn::lab::Bytes advert{ND_ROUTER_ADVERT, 0, 0, 0, 64, 0};
    wardlyn::lab::Put16(advert, 1800);
    wardlyn::lab::Put32(advert, 0);
    wardlyn::lab::Put32(advert, 0);
    advert.insert(advert.end(), {ND_OPT_SOURCE_LINKADDR, 1});
    advert.insert(advert.end(), mac, mac + 6);
    const auto frame = wardlyn::lab::NdpFrame(allNodesMac, mac, source, allNodes, advert);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("rt0"));
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, allNodesMac, 6);

    RouterPin pin{.ifIndex = if_nametoindex("pc0"), .ifName = "pc0"};
    std::memcpy(pin.mac.data(), mac, 6);
    std::memcpy(pin.linkLocal.data(), source, 16);

    std::vector<Case> cases{{"without_table", false, RouterFilterHook::Input, {}},
                            {"input_hook", true, RouterFilterHook::Input, {}},
                            {"ingress_hook", true, RouterFilterHook::Ingress, {}}};
    for (long round = 0; round < rounds; ++round) {
        for (Case& each : cases) {
            NftablesRouterFilter filter(each.hook);
            const auto written = each.table ? filter.Replace(std::span(&pin, 1)) : filter.Remove();
            if (!written) {
                std::fprintf(stderr, "router_filter_bench: %s\n",
                             written.error().Describe().c_str());
                return 1;
            }
            for (long i = 0; i < perRound; ++i) {
                std::uint8_t packet[2048];
                const double sent = NowUs();
                if (sendto(sender.Get(), frame.data(), frame.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                    std::perror("router_filter_bench: sendto");
                    return 1;
                }
                pollfd ready{.fd = reader.Get(), .events = POLLIN, .revents = 0};
                if (poll(&ready, 1, 1000) != 1 ||
                    recv(reader.Get(), packet, sizeof packet, 0) < 0) {
                    std::fprintf(stderr, "router_filter_bench: the advertisement did not arrive\n");
                    return 1;
                }
                each.us.push_back(NowUs() - sent);
            }
            (void)filter.Remove();
        }
    }
    double baseline = 0;
    for (Case& each : cases) {
        std::ranges::sort(each.us);
        const double median = each.us[each.us.size() / 2];
        const double p99 = each.us[each.us.size() * 99 / 100];
        if (!each.table) baseline = median;
        std::printf("%s median_us=%.2f p99_us=%.2f worst_us=%.2f added_median_us=%.2f\n", each.name,
                    median, p99, each.us.back(), median - baseline);
    }
    return 0;
}
