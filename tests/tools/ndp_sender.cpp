// Sends one neighbour-discovery message out of an interface, as a router or
// an attacker on the lab's segment does:
//
//   ndp_sender ra IFNAME LIFETIME high|medium|low
//       a router advertisement to all nodes, with the interface's MAC as its
//       source link-layer option
//   ndp_sender na IFNAME TARGET DESTINATION OVERRIDE(0|1) SOLICITED(0|1)
//       a neighbour advertisement that TARGET is at the interface's MAC
//
// The IPv6 source is the interface's link-local address, which the kernel
// picks; the hop limit is 255, as receivers demand.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: ndp_sender ra IFNAME LIFETIME high|medium|low\n"
                 "       ndp_sender na IFNAME TARGET DESTINATION OVERRIDE SOLICITED\n");
    return 2;
}

bool MacOf(int fd, const char* interface, std::uint8_t (&mac)[6]) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface);
    if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0) return false;
    std::memcpy(mac, request.ifr_hwaddr.sa_data, sizeof mac);
    return true;
}

// Option type (1 source, 2 target link-layer address), length 1 (8 bytes).
void AppendLinkLayerOption(std::vector<std::uint8_t>& packet, std::uint8_t type,
                           const std::uint8_t (&mac)[6]) {
    packet.push_back(type);
    packet.push_back(1);
    packet.insert(packet.end(), mac, mac + 6);
}

bool Send(int fd, const char* interface, const std::vector<std::uint8_t>& packet,
          const char* destination) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_scope_id = ::if_nametoindex(interface);
    if (::inet_pton(AF_INET6, destination, &to.sin6_addr) != 1 || to.sin6_scope_id == 0) {
        std::fprintf(stderr, "ndp_sender: bad destination or interface\n");
        return false;
    }
    const int hops = 255;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    const int index = static_cast<int>(to.sin6_scope_id);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(packet.size())) {
        std::perror("ndp_sender: sendto");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string kind = argv[1];
    const char* interface = argv[2];
    // The kernel fills in the ICMPv6 checksum of a raw ICMPv6 socket.
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) {
        std::perror("ndp_sender: socket");
        return 1;
    }
    std::uint8_t mac[6];
    if (!MacOf(fd, interface, mac)) {
        std::perror("ndp_sender: SIOCGIFHWADDR");
        return 1;
    }
    std::vector<std::uint8_t> packet;
    const char* destination = nullptr;
    if (kind == "ra" && argc == 5) {
        const unsigned long lifetime = std::stoul(argv[3]);
        const std::string preference = argv[4];
        // The router preference sits in bits 4 and 3 of the flags byte.
        const std::uint8_t flags = preference == "high" ? 0x08 : preference == "low" ? 0x18 : 0x00;
        packet = {ND_ROUTER_ADVERT,
                  0,
                  0,
                  0,
                  64,
                  flags,
                  static_cast<std::uint8_t>(lifetime >> 8),
                  static_cast<std::uint8_t>(lifetime),
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0};
        AppendLinkLayerOption(packet, ND_OPT_SOURCE_LINKADDR, mac);
        destination = "ff02::1";
    } else if (kind == "na" && argc == 7) {
        in6_addr target{};
        if (::inet_pton(AF_INET6, argv[3], &target) != 1) return Usage();
        destination = argv[4];
        const bool override = std::string(argv[5]) == "1";
        const bool solicited = std::string(argv[6]) == "1";
        const std::uint8_t flags =
            static_cast<std::uint8_t>((solicited ? 0x40 : 0) | (override ? 0x20 : 0));
        packet = {ND_NEIGHBOR_ADVERT, 0, 0, 0, flags, 0, 0, 0};
        packet.insert(packet.end(), target.s6_addr, target.s6_addr + 16);
        AppendLinkLayerOption(packet, ND_OPT_TARGET_LINKADDR, mac);
    } else {
        return Usage();
    }
    const bool sent = Send(fd, interface, packet, destination);
    ::close(fd);
    return sent ? 0 : 1;
}
