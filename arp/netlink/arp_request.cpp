#include "arp/netlink/arp_request.h"

#include <chrono>

#include "arp/netlink/addresses.h"
#include "arp/netlink/arp_packet.h"
#include "arp/netlink/arp_replies.h"
#include "arp/netlink/arp_socket.h"
#include "arp/netlink/routes.h"

namespace wardlyn::netlink {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTries = 3;
constexpr auto kWaitPerTry = std::chrono::seconds(1);

// The sender address of the request: the caller's, else the route's source,
// else the interface's first address. With none at all the request goes out
// as a probe from 0.0.0.0, which hosts answer too (RFC 5227).
IpResult<std::uint32_t> SenderAddress(NetlinkSocket& netlink, const RouteChoice& route,
                                      std::uint32_t srcIp) {
    if (srcIp != 0) {
        return srcIp;
    }
    if (route.preferredSource) {
        return *route.preferredSource;
    }
    const auto addresses = DumpAddresses(netlink);
    if (!addresses) {
        return std::unexpected(addresses.error());
    }
    return FirstAddressOf(*addresses, route.ifIndex).value_or(0);
}

// Reads packets until one answers the request or the deadline passes.
IpResult<bool> AwaitAnswer(ArpSocket& socket, ArpReplyCollector& collector,
                           Clock::time_point deadline) {
    while (!collector.HasAnswer()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const auto packet = socket.Receive(left);
        if (!packet) {
            return std::unexpected(packet.error());
        }
        if (*packet) {
            collector.Offer((*packet)->bytes, (*packet)->ifIndex);
        }
    }
    return true;
}

// Takes the answers that are already queued, without waiting for more: a
// forged reply racing the real one is often among them.
void TakeQueuedAnswers(ArpSocket& socket, ArpReplyCollector& collector) {
    while (true) {
        const auto packet = socket.Receive(std::chrono::milliseconds(0));
        if (!packet || !*packet) {
            return;
        }
        collector.Offer((*packet)->bytes, (*packet)->ifIndex);
    }
}

}  // namespace

IpResult<ArpReply> SendArpRequest(NetlinkSocket& netlink, std::uint32_t destIp,
                                  std::uint32_t srcIp) {
    const auto route = LookupRoute(netlink, destIp);
    if (!route) {
        return std::unexpected(route.error());
    }
    const auto sender = SenderAddress(netlink, *route, srcIp);
    if (!sender) {
        return std::unexpected(sender.error());
    }
    auto socket = ArpSocket::Open(route->ifIndex, destIp);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    const ArpPacket request = BuildArpRequest(socket->OwnMac(), *sender, destIp);
    ArpReplyCollector collector(route->ifIndex, destIp);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (const auto sent = socket->Broadcast(request); !sent) {
            return std::unexpected(sent.error());
        }
        const auto answered = AwaitAnswer(*socket, collector, Clock::now() + kWaitPerTry);
        if (!answered) {
            return std::unexpected(answered.error());
        }
        if (*answered) {
            TakeQueuedAnswers(*socket, collector);
            return collector.Reply();
        }
    }
    return std::unexpected(IpHelperError{IpHelperErrorKind::NoAnswer, 0, "SendARP"});
}

}  // namespace wardlyn::netlink
