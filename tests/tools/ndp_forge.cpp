// Router advertisements and redirects of the network lab, forged or real,
// written as whole Ethernet frames on a packet socket, and a listener that
// reads advertisements as a user-space client does (a raw ICMPv6 socket).
//
//   ndp_forge ra dev=IF smac=MAC src=ADDR [lifetime=S] [hoplimit=N]
//             [mtu=N] [slla=MAC|none] [slla-last] [prefix=P/LEN,FLAGS]
//             [rdnss=ADDR] [count=N] [rate=PER_SECOND]
//     sends COUNT advertisements to all nodes, from MAC and ADDR; FLAGS
//     holds L (on-link) and A (autonomous). The source link-layer option
//     comes first unless slla-last puts it behind the others.
//   ndp_forge redirect dev=IF smac=MAC src=ADDR dmac=MAC dst=ADDR
//             target=ADDR dest=ADDR [count=N]
//     tells dst: "for dest, use target".
//   ndp_forge listen
//     prints "ra src=ADDR rdnss=N first=0|1" for each advertisement it reads:
//     its DNS servers, and whether its link-layer option came first.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "arp/router_advert.h"
#include "tests/tools/ndp_frame.h"

namespace {

using wardlyn::lab::Bytes;
using wardlyn::lab::Put16;
using wardlyn::lab::Put32;

std::map<std::string, std::string> Words(int argc, char** argv) {
    std::map<std::string, std::string> words;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        const auto equals = word.find('=');
        words[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    return words;
}

bool Mac(const std::string& text, std::uint8_t* mac) {
    unsigned int b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
        6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

bool Address(const std::string& text, std::uint8_t* address) {
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

struct Sender {
    int fd = -1;
    sockaddr_ll to{};
};

bool Open(const std::string& dev, Sender& sender) {
    sender.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sender.to.sll_family = AF_PACKET;
    sender.to.sll_ifindex = static_cast<int>(if_nametoindex(dev.c_str()));
    sender.to.sll_halen = 6;
    return sender.fd >= 0 && sender.to.sll_ifindex > 0;
}

int SendAll(const Sender& sender, const Bytes& frame, long count, long rate) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = rate > 0 ? 1'000'000'000L / rate : 0;
    for (long i = 0; i < count; ++i) {
        if (sendto(sender.fd, frame.data(), frame.size(), 0,
                   reinterpret_cast<const sockaddr*>(&sender.to), sizeof sender.to) < 0) {
            std::perror("ndp_forge: sendto");
            return 1;
        }
        if (step == 0) continue;
        next.tv_nsec += step;
        while (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}

long Number(const std::map<std::string, std::string>& words, const char* key, long otherwise) {
    const auto found = words.find(key);
    return found == words.end() ? otherwise : std::atol(found->second.c_str());
}

int Advert(const std::map<std::string, std::string>& words) {
    std::uint8_t smac[6], slla[6], src[16], dst[16];
    const std::uint8_t dmac[6] = {0x33, 0x33, 0, 0, 0, 1};
    const std::string sllaText = words.contains("slla") ? words.at("slla") : words.at("smac");
    const bool withSlla = sllaText != "none";
    if (!Mac(words.at("smac"), smac) || !Address(words.at("src"), src) ||
        !Address("ff02::1", dst) || (withSlla && !Mac(sllaText, slla))) {
        std::fprintf(stderr, "ndp_forge ra: bad address\n");
        return 2;
    }
    Bytes icmp{
        ND_ROUTER_ADVERT, 0, 0, 0, static_cast<std::uint8_t>(Number(words, "hoplimit", 0)), 0};
    Put16(icmp, static_cast<std::uint32_t>(Number(words, "lifetime", 1800)));
    Put32(icmp, 0);
    Put32(icmp, 0);
    Bytes others;
    if (words.contains("mtu")) {
        others.insert(others.end(), {ND_OPT_MTU, 1, 0, 0});
        Put32(others, static_cast<std::uint32_t>(Number(words, "mtu", 1500)));
    }
    if (words.contains("prefix")) {
        const std::string text = words.at("prefix");
        const auto slash = text.find('/');
        const auto comma = text.find(',');
        std::uint8_t prefix[16];
        if (slash == std::string::npos || !Address(text.substr(0, slash), prefix)) {
            std::fprintf(stderr, "ndp_forge ra: bad prefix\n");
            return 2;
        }
        const std::string flags = comma == std::string::npos ? "" : text.substr(comma + 1);
        std::uint8_t bits = 0;
        if (flags.find('L') != std::string::npos) bits |= 0x80;
        if (flags.find('A') != std::string::npos) bits |= 0x40;
        others.insert(others.end(),
                      {ND_OPT_PREFIX_INFORMATION, 4,
                       static_cast<std::uint8_t>(std::atoi(text.c_str() + slash + 1)), bits});
        Put32(others, 86400);
        Put32(others, 14400);
        Put32(others, 0);
        others.insert(others.end(), prefix, prefix + 16);
    }
    if (words.contains("rdnss")) {
        std::uint8_t server[16];
        if (!Address(words.at("rdnss"), server)) return 2;
        others.insert(others.end(), {25, 3, 0, 0});
        Put32(others, 600);
        others.insert(others.end(), server, server + 16);
    }
    Bytes link;
    if (withSlla) {
        link = {ND_OPT_SOURCE_LINKADDR, 1};
        link.insert(link.end(), slla, slla + 6);
    }
    const bool last = words.contains("slla-last");
    icmp.insert(icmp.end(), (last ? others : link).begin(), (last ? others : link).end());
    icmp.insert(icmp.end(), (last ? link : others).begin(), (last ? link : others).end());
    Sender sender;
    if (!Open(words.at("dev"), sender)) {
        std::perror("ndp_forge: packet socket");
        return 1;
    }
    std::memcpy(sender.to.sll_addr, dmac, 6);
    return SendAll(sender, wardlyn::lab::NdpFrame(dmac, smac, src, dst, icmp),
                   Number(words, "count", 1), Number(words, "rate", 0));
}

int Redirect(const std::map<std::string, std::string>& words) {
    std::uint8_t smac[6], dmac[6], src[16], dst[16], target[16], dest[16];
    if (!Mac(words.at("smac"), smac) || !Mac(words.at("dmac"), dmac) ||
        !Address(words.at("src"), src) || !Address(words.at("dst"), dst) ||
        !Address(words.at("target"), target) || !Address(words.at("dest"), dest)) {
        std::fprintf(stderr, "ndp_forge redirect: bad address\n");
        return 2;
    }
    Bytes icmp{ND_REDIRECT, 0, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), target, target + 16);
    icmp.insert(icmp.end(), dest, dest + 16);
    Sender sender;
    if (!Open(words.at("dev"), sender)) {
        std::perror("ndp_forge: packet socket");
        return 1;
    }
    std::memcpy(sender.to.sll_addr, dmac, 6);
    return SendAll(sender, wardlyn::lab::NdpFrame(dmac, smac, src, dst, icmp),
                   Number(words, "count", 1), Number(words, "rate", 0));
}

int Listen() {
    const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &filter);
    if (fd < 0 || setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
        std::perror("ndp_forge listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::uint8_t packet[65536];
        sockaddr_in6 from{};
        socklen_t size = sizeof from;
        const ssize_t got =
            recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
        const auto advert =
            wardlyn::ParseRouterAdvert(std::span(packet, static_cast<std::size_t>(got)));
        std::size_t servers = 0;
        bool first = false;
        if (advert) {
            for (const auto& each : advert->dnsServers) servers += each.servers.size();
            first = wardlyn::LinkLayerOptionFirst(*advert);
        }
        std::printf("ra src=%s rdnss=%zu first=%d\n", text, servers, first ? 1 : 0);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ndp_forge ra|redirect|listen key=value...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const auto words = Words(argc - 2, argv + 2);
    try {
        if (mode == "ra") return Advert(words);
        if (mode == "redirect") return Redirect(words);
        if (mode == "listen") return Listen();
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "ndp_forge %s: a word is missing\n", mode.c_str());
        return 2;
    }
    std::fprintf(stderr, "ndp_forge: no mode %s\n", mode.c_str());
    return 2;
}
