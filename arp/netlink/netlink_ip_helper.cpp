/*
 * Carries out each IP-helper call as one short netlink session: WithSocket opens a socket, the
 * matching function of the netlink namespace does the work on it, and the socket closes when the
 * call returns. Failures travel back as the Result of the call, whether they come from opening the
 * socket or from the work itself. The only state kept between calls is the size of the last
 * neighbour table, which is used to reserve memory for the next one.
 */
#include "arp/netlink/netlink_ip_helper.h"

#include <utility>

#include "arp/netlink/adapters.h"
#include "arp/netlink/addresses.h"
#include "arp/netlink/arp_request.h"
#include "arp/netlink/links.h"
#include "arp/netlink/neighbours.h"
#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/routes.h"

namespace wardlyn {
namespace {

using netlink::NetlinkSocket;

// Runs operation on a fresh socket: opened here, it belongs to the calling
// thread's network namespace.
template <class Operation>
auto WithSocket(Operation&& operation) -> decltype(operation(std::declval<NetlinkSocket&>())) {
    // The socket lives only as long as this function, so what operation returns must not refer to
    // it. A failed open is reported through operation's own return type, which therefore has to be
    // a Result.
    auto socket = NetlinkSocket::Open();
    if (!socket) {
        return Fail(socket.error());
    }
    return operation(*socket);
}

}  // namespace

// With 800 entries last time, room for 900 is reserved; the first call reserves nothing. A failed
// dump leaves the remembered size as it was.
Result<IpNetTable> NetlinkIpHelper::LoadIpNetTable(bool bOrder) {
    // A little room over the last size absorbs entries that came since.
    const std::size_t expected = m_lastNetTableSize + m_lastNetTableSize / 8;
    auto table = WithSocket(
        [&](NetlinkSocket& socket) { return netlink::DumpNeighbours(socket, expected); });
    if (!table) {
        return table;
    }
    m_lastNetTableSize = table->size();
    if (bOrder) {
        netlink::SortNeighbours(*table);
    }
    return table;
}

Result<IpAddrTable> NetlinkIpHelper::LoadIpAddrTable(bool bOrder) {
    auto table = WithSocket([](NetlinkSocket& socket) { return netlink::DumpAddresses(socket); });
    if (table && bOrder) {
        netlink::SortAddresses(*table);
    }
    return table;
}

// Both dumps run one after the other on the same socket, and a failure of either fails the whole
// call, so a list without gateway data is never passed off as complete.
Result<AdapterList> NetlinkIpHelper::GetAdaptersInfo() {
    return WithSocket([](NetlinkSocket& socket) -> Result<AdapterList> {
        auto links = netlink::DumpLinks(socket);
        if (!links) {
            return Fail(links.error());
        }
        auto gateways = netlink::DumpDefaultGateways(socket);
        if (!gateways) {
            return Fail(gateways.error());
        }
        return netlink::BuildAdapterList(std::move(*links), std::move(*gateways));
    });
}

// The source address is ignored: the lookup goes by destination alone. A route without a gateway,
// where the destination is directly on the link, is returned with gateway 0.
Result<MIB_IPFORWARDROW> NetlinkIpHelper::GetBestRoute(std::uint32_t dwDestAddr, std::uint32_t) {
    return WithSocket([&](NetlinkSocket& socket) -> Result<MIB_IPFORWARDROW> {
        const auto route = netlink::LookupRoute(socket, dwDestAddr);
        if (!route) {
            return Fail(route.error());
        }
        return MIB_IPFORWARDROW{dwDestAddr, route->gateway.value_or(0), route->ifIndex};
    });
}

Result<std::vector<MIB_IPFORWARDROW>> NetlinkIpHelper::GetDefaultRoutes() {
    return WithSocket([](NetlinkSocket& socket) -> Result<std::vector<MIB_IPFORWARDROW>> {
        auto gateways = netlink::DumpDefaultGateways(socket);
        if (!gateways) return Fail(gateways.error());
        // The rows are copied in this order, so the sort by metric decides the order the caller
        // sees.
        netlink::SortByMetric(*gateways);
        std::vector<MIB_IPFORWARDROW> routes;
        routes.reserve(gateways->size());
        for (const netlink::DefaultGateway& gateway : *gateways) {
            // Destination 0 stands for the default route, 0.0.0.0.
            routes.push_back({0, gateway.gateway, gateway.ifIndex, gateway.metric});
        }
        return routes;
    });
}

Result<ArpReply> NetlinkIpHelper::SendARP(std::uint32_t destIP, std::uint32_t srcIP) {
    return WithSocket(
        [&](NetlinkSocket& socket) { return netlink::SendArpRequest(socket, destIP, srcIP); });
}

// Does the same as SendARP, but passes 0 as the source address and hands the given MAC addresses
// on to the request.
Result<ArpReply> NetlinkIpHelper::AskARP(std::uint32_t destIP, std::span<const MacAddress> macs) {
    return WithSocket(
        [&](NetlinkSocket& socket) { return netlink::SendArpRequest(socket, destIP, 0, macs); });
}

// The question outlives the netlink socket, which closes when WithSocket returns, so it must not
// keep a reference to it.
std::unique_ptr<IArpQuestion> NetlinkIpHelper::BeginARP(std::uint32_t destIP,
                                                        std::span<const MacAddress> macs) {
    auto question = WithSocket([&](NetlinkSocket& socket) -> Result<std::unique_ptr<IArpQuestion>> {
        return netlink::BeginArpRequest(socket, destIP, macs);
    });
    // There is no Result to return here, so a failed start is wrapped in a question that already
    // holds the error, and the caller handles it like any other outcome.
    if (!question) return std::make_unique<AnsweredQuestion>(Fail(question.error()));
    return std::move(*question);
}

Result<void> NetlinkIpHelper::ProbeARP(std::uint32_t destIP, const MacAddress& mac) {
    return WithSocket(
        [&](NetlinkSocket& socket) { return netlink::SendArpProbe(socket, destIP, mac); });
}

Result<void> NetlinkIpHelper::SetIpNetEntry(const MIB_IPNETROW& row) {
    return WithSocket([&](NetlinkSocket& socket) { return netlink::SetNeighbour(socket, row); });
}

Result<void> NetlinkIpHelper::FlushIpNetTable(std::uint32_t ifIndex) {
    return WithSocket(
        [&](NetlinkSocket& socket) { return netlink::FlushNeighbours(socket, ifIndex); });
}

Result<void> NetlinkIpHelper::DeleteIpNetEntry(const MIB_IPNETROW& row) {
    return WithSocket([&](NetlinkSocket& socket) { return netlink::DeleteNeighbour(socket, row); });
}

}  // namespace wardlyn
