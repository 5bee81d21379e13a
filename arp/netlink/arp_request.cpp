#include "arp/netlink/arp_request.h"

#include <chrono>

#include "arp/arp_resolution.h"
#include "arp/netlink/addresses.h"
#include "arp/netlink/arp_packet.h"
#include "arp/netlink/arp_replies.h"
#include "arp/netlink/arp_socket.h"
#include "arp/netlink/routes.h"

namespace wardlyn::netlink {
namespace {

// The sender address of the request: the caller's, else the route's source,
// else the interface's first address. With none at all the request goes out
// as a probe from 0.0.0.0, which hosts answer too (RFC 5227).
Result<std::uint32_t> SenderAddress(NetlinkSocket& netlink, const RouteChoice& route,
                                    std::uint32_t srcIp) {
    if (srcIp != 0) {
        return srcIp;
    }
    if (route.preferredSource) {
        return *route.preferredSource;
    }
    const auto addresses = DumpAddresses(netlink);
    if (!addresses) {
        return Fail(addresses.error());
    }
    return FirstAddressOf(*addresses, route.ifIndex).value_or(0);
}

// The requests go out of, and the answers come in on, one ARP socket.
class SocketExchange final : public IArpExchange {
public:
    SocketExchange(ArpSocket& socket, const ArpPacket& request, std::uint32_t ifIndex,
                   std::uint32_t askedIp, std::span<const MacAddress> askOnly)
        : m_socket(socket),
          m_request(request),
          m_ifIndex(ifIndex),
          m_askedIp(askedIp),
          m_askOnly(askOnly) {}

    ArpClock::time_point Now() override { return ArpClock::now(); }

    Result<void> SendRequest() override {
        if (m_askOnly.empty()) return m_socket.Broadcast(m_request);
        for (const MacAddress& mac : m_askOnly) {
            if (auto sent = m_socket.SendTo(m_request, mac); !sent) return sent;
        }
        return {};
    }

    Result<std::optional<MacAddress>> NextAnswer(ArpClock::time_point deadline) override {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now());
            if (left.count() <= 0) {
                return std::optional<MacAddress>{};
            }
            const auto packet = m_socket.Receive(left);
            if (!packet) {
                return Fail(packet.error());
            }
            if (!*packet) {
                continue;  // a signal, or the deadline: the next turn decides
            }
            if (auto mac = AnswerFor((*packet)->bytes, (*packet)->ifIndex, m_ifIndex, m_askedIp)) {
                return mac;
            }
        }
    }

private:
    ArpSocket& m_socket;
    const ArpPacket& m_request;
    std::uint32_t m_ifIndex;
    std::uint32_t m_askedIp;
    std::span<const MacAddress> m_askOnly;
};

}  // namespace

Result<ArpReply> SendArpRequest(NetlinkSocket& netlink, std::uint32_t destIp, std::uint32_t srcIp,
                                std::span<const MacAddress> askOnly) {
    const auto route = LookupRoute(netlink, destIp);
    if (!route) {
        return Fail(route.error());
    }
    const auto sender = SenderAddress(netlink, *route, srcIp);
    if (!sender) {
        return Fail(sender.error());
    }
    auto socket = ArpSocket::Open(route->ifIndex, destIp);
    if (!socket) {
        return Fail(socket.error());
    }
    const ArpPacket request = BuildArpRequest(socket->OwnMac(), *sender, destIp);
    SocketExchange exchange(*socket, request, route->ifIndex, destIp, askOnly);
    ArpResolutionRules rules;
    if (!askOnly.empty()) rules.rounds = 1;
    auto reply = ResolveArp(exchange, rules);
    if (reply) {
        reply->ifIndex = route->ifIndex;
    }
    return reply;
}

Result<void> SendArpProbe(NetlinkSocket& netlink, std::uint32_t destIp, const MacAddress& mac) {
    const auto route = LookupRoute(netlink, destIp);
    if (!route) return Fail(route.error());
    const auto sender = SenderAddress(netlink, *route, 0);
    if (!sender) return Fail(sender.error());
    auto socket = ArpSocket::Open(route->ifIndex, destIp);
    if (!socket) return Fail(socket.error());
    return socket->SendTo(BuildArpRequest(socket->OwnMac(), *sender, destIp), mac);
}

}  // namespace wardlyn::netlink
