#include "arp/netlink/arp_request.h"

#include <chrono>
#include <vector>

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
            // The first failed send ends the round's sending, so later MACs in the list are not
            // asked.
            if (auto sent = m_socket.SendTo(m_request, mac); !sent) return sent;
        }
        return {};
    }

    Result<std::optional<MacAddress>> NextAnswer(ArpClock::time_point deadline) override {
        for (;;) {
            // Rounding up matters in the last fraction of a millisecond: 0.4 ms left becomes a 1
            // ms wait, where truncation would give 0 and end the round early.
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
            // A packet that is no answer falls through to another turn, which waits only for the
            // time still left, so stray traffic does not stretch the round.
            if (auto mac = AnswerFor((*packet)->bytes, (*packet)->ifIndex, m_ifIndex, m_askedIp)) {
                return mac;
            }
        }
    }

private:
    // Socket, request and MAC list are borrowed, so the caller must keep them alive as long as the
    // exchange; SendArpRequest holds them across ResolveArp.
    ArpSocket& m_socket;
    const ArpPacket& m_request;
    std::uint32_t m_ifIndex;
    std::uint32_t m_askedIp;
    std::span<const MacAddress> m_askOnly;
};

// Where the requests of one resolution go out: the socket on the interface
// that routes to the asked address, and the request itself.
struct Asking {
    ArpSocket socket;
    ArpPacket request;
    std::uint32_t ifIndex;
};

Result<Asking> OpenAsking(NetlinkSocket& netlink, std::uint32_t destIp, std::uint32_t srcIp) {
    const auto route = LookupRoute(netlink, destIp);
    if (!route) return Fail(route.error());
    const auto sender = SenderAddress(netlink, *route, srcIp);
    if (!sender) return Fail(sender.error());
    auto socket = ArpSocket::Open(route->ifIndex, destIp);
    if (!socket) return Fail(socket.error());
    const ArpPacket request = BuildArpRequest(socket->OwnMac(), *sender, destIp);
    return Asking{std::move(*socket), request, route->ifIndex};
}

ArpResolutionRules RulesFor(std::span<const MacAddress> askOnly) {
    ArpResolutionRules rules;
    // The known MACs are asked in one round: nobody else hears it, and the
    // answer of one of them ends it at once, with whatever came before.
    if (!askOnly.empty()) {
        rules.rounds = 1;
        rules.decisive.assign(askOnly.begin(), askOnly.end());
    }
    return rules;
}

// The resolution driven by the caller's loop: each Advance reads what has
// queued on the socket and closes the round whose deadline has come.
class SocketQuestion final : public IArpQuestion {
public:
    // askOnly is copied because the question outlives the call that begins it, and the caller's
    // span may not.
    SocketQuestion(Asking asking, std::uint32_t askedIp, std::span<const MacAddress> askOnly)
        : m_asking(std::move(asking)),
          m_askedIp(askedIp),
          m_askOnly(askOnly.begin(), askOnly.end()),
          m_resolver(RulesFor(askOnly)) {
        m_resolver.Start(ArpClock::now());
        // A constructor has no result to return, so a failed first send is kept and comes out of
        // the first Advance.
        m_failure = Send();
    }

    int Fd() const override { return m_asking.socket.Fd(); }
    ArpClock::time_point Deadline() const override { return m_resolver.Deadline(); }

    std::optional<Result<ArpReply>> Advance() override {
        if (!m_failure) return Result<ArpReply>(Fail(m_failure.error()));
        for (;;) {
            // A zero timeout does not block the caller's loop. Draining comes before the deadline
            // check, so an answer already queued when a late wake-up arrives is still offered
            // before the round is closed.
            const auto packet = m_asking.socket.Receive(std::chrono::milliseconds(0));
            if (!packet) return Result<ArpReply>(Fail(packet.error()));
            if (!*packet) break;
            if (auto mac =
                    AnswerFor((*packet)->bytes, (*packet)->ifIndex, m_asking.ifIndex, m_askedIp)) {
                m_resolver.Offer(*mac, ArpClock::now());
            }
        }
        const auto now = ArpClock::now();
        if (now < m_resolver.Deadline()) return std::nullopt;
        // True means another round was opened, so its request must go out now; false means the
        // resolution is over and Reply gives the outcome.
        if (m_resolver.Expire(now)) {
            if (m_failure = Send(); !m_failure) return Result<ArpReply>(Fail(m_failure.error()));
            return std::nullopt;
        }
        Result<ArpReply> reply = m_resolver.Reply();
        // The resolver is given only MACs and times, so the interface is filled in here.
        if (reply) reply->ifIndex = m_asking.ifIndex;
        return reply;
    }

private:
    Result<void> Send() {
        if (m_askOnly.empty()) return m_asking.socket.Broadcast(m_asking.request);
        for (const MacAddress& mac : m_askOnly) {
            if (auto sent = m_asking.socket.SendTo(m_asking.request, mac); !sent) return sent;
        }
        return {};
    }

    Asking m_asking;
    std::uint32_t m_askedIp;
    std::vector<MacAddress> m_askOnly;
    ArpResolver m_resolver;
    // Outcome of the latest Send, success included; Advance tests it first.
    Result<void> m_failure;
};

}  // namespace

Result<ArpReply> SendArpRequest(NetlinkSocket& netlink, std::uint32_t destIp, std::uint32_t srcIp,
                                std::span<const MacAddress> askOnly) {
    auto asking = OpenAsking(netlink, destIp, srcIp);
    if (!asking) return Fail(asking.error());
    SocketExchange exchange(asking->socket, asking->request, asking->ifIndex, destIp, askOnly);
    auto reply = ResolveArp(exchange, RulesFor(askOnly));
    if (reply) reply->ifIndex = asking->ifIndex;
    return reply;
}

std::unique_ptr<IArpQuestion> BeginArpRequest(NetlinkSocket& netlink, std::uint32_t destIp,
                                              std::span<const MacAddress> askOnly) {
    auto asking = OpenAsking(netlink, destIp, 0);
    // The failure travels as a ready-made answer, so the caller gets a question object in both
    // cases.
    if (!asking) return std::make_unique<AnsweredQuestion>(Fail(asking.error()));
    return std::make_unique<SocketQuestion>(std::move(*asking), destIp, askOnly);
}

Result<void> SendArpProbe(NetlinkSocket& netlink, std::uint32_t destIp, const MacAddress& mac) {
    auto asking = OpenAsking(netlink, destIp, 0);
    if (!asking) return Fail(asking.error());
    return asking->socket.SendTo(asking->request, mac);
}

}  // namespace wardlyn::netlink
