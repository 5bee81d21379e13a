#pragma once

// The operating system's IPv4 neighbour (ARP) table and adapter data, as the
// ARP logic sees them. The netlink backend talks to the kernel; tests use a
// fake table.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arp/arp_question.h"
#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

class IIpHelper {
public:
    virtual ~IIpHelper() = default;

    // Every IPv4 neighbour entry. With bOrder the rows come in ascending
    // address order (then by interface index).
    virtual Result<IpNetTable> LoadIpNetTable(bool bOrder) = 0;

    // Every IPv4 address of the machine's interfaces; with bOrder in
    // ascending address order.
    virtual Result<IpAddrTable> LoadIpAddrTable(bool bOrder) = 0;

    // The non-loopback interfaces in index order, each with its default
    // gateways (see IP_ADAPTER_INFO).
    virtual Result<AdapterList> GetAdaptersInfo() = 0;

    // The route the kernel would take to dwDestAddr: its interface and next
    // hop, whatever table, metric or nexthop object gave it. NoRoute when
    // there is none.
    virtual Result<MIB_IPFORWARDROW> GetBestRoute(std::uint32_t dwDestAddr,
                                                  std::uint32_t dwSourceAddr) = 0;

    // The main table's default routes through a gateway, lowest metric
    // first (equal metrics in the kernel's order): the next hop and the
    // interface of each.
    virtual Result<std::vector<MIB_IPFORWARDROW>> GetDefaultRoutes() = 0;

    // Asks the network for the MAC of destIP with a broadcast ARP request from
    // the interface that routes to it. srcIP 0 takes that interface's address.
    virtual Result<ArpReply> SendARP(std::uint32_t destIP, std::uint32_t srcIP) = 0;

    // Asks each of macs alone for destIP's MAC, with a unicast request that
    // nobody else on a switched link hears, all at once; the reply names the
    // MACs that answered within one wait. NoAnswer when none did.
    virtual Result<ArpReply> AskARP(std::uint32_t destIP, std::span<const MacAddress> macs) = 0;

    // Begins SendARP (macs empty) or AskARP (to each of macs alone) for
    // destIP without waiting for it: the caller's loop drives the question.
    // By default the ask is made at once and its reply is known.
    virtual std::unique_ptr<IArpQuestion> BeginARP(std::uint32_t destIP,
                                                   std::span<const MacAddress> macs) {
        return std::make_unique<AnsweredQuestion>(macs.empty() ? SendARP(destIP, 0)
                                                               : AskARP(destIP, macs));
    }

    // Sends one ARP request for destIP to mac alone (the pinned gateway), and
    // returns without waiting: nobody else on a switched link hears it, so
    // no attacker is invited to answer.
    virtual Result<void> ProbeARP(std::uint32_t destIP, const MacAddress& mac) = 0;

    // Creates or replaces one entry: dwType 4 makes it permanent, 3 dynamic.
    // A dynamic entry carries nobody's mark, whatever it carried before:
    // what is given back is the kernel's again.
    virtual Result<void> SetIpNetEntry(const MIB_IPNETROW& row) = 0;

    // Deletes the learned IPv4 neighbour entries of one interface, as `ip
    // neigh flush dev` does: permanent and noarp entries stay, for they are
    // an administrator's, or a pin that the next start adopts.
    virtual Result<void> FlushIpNetTable(std::uint32_t ifIndex) = 0;

    // Deletes one entry (dwIndex, dwAddr); one that is already gone is no failure.
    virtual Result<void> DeleteIpNetEntry(const MIB_IPNETROW& row) = 0;
};

}  // namespace wardlyn
