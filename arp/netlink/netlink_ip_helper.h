#pragma once

// The IP-helper layer on the Linux kernel: rtnetlink for the tables and
// routes, an AF_PACKET socket for ARP requests. Each call opens its own
// sockets, so it acts in the network namespace of the calling thread.

#include <cstddef>
#include <cstdint>

#include "arp/ip_helper.h"

namespace wardlyn {

class NetlinkIpHelper final : public IIpHelper {
public:
    Result<IpNetTable> LoadIpNetTable(bool bOrder) override;
    Result<IpAddrTable> LoadIpAddrTable(bool bOrder) override;
    Result<AdapterList> GetAdaptersInfo() override;
    Result<MIB_IPFORWARDROW> GetBestRoute(std::uint32_t dwDestAddr,
                                          std::uint32_t dwSourceAddr) override;
    Result<std::vector<MIB_IPFORWARDROW>> GetDefaultRoutes() override;
    Result<ArpReply> SendARP(std::uint32_t destIP, std::uint32_t srcIP) override;
    Result<ArpReply> AskARP(std::uint32_t destIP, std::span<const MacAddress> macs) override;
    std::unique_ptr<IArpQuestion> BeginARP(std::uint32_t destIP,
                                           std::span<const MacAddress> macs) override;
    Result<void> ProbeARP(std::uint32_t destIP, const MacAddress& mac) override;
    Result<void> SetIpNetEntry(const MIB_IPNETROW& row) override;
    Result<void> FlushIpNetTable(std::uint32_t ifIndex) override;
    Result<void> DeleteIpNetEntry(const MIB_IPNETROW& row) override;

private:
    // The size of the last table, so the next rebuild reserves once.
    std::size_t m_lastNetTableSize = 0;
};

}  // namespace wardlyn
