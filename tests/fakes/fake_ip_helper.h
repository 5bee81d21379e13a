#pragma once

// A neighbour table in memory that behaves like the kernel's as far as the
// ARP logic can see, records every change asked of it, and fails on demand.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "arp/ip_helper.h"

namespace wardlyn::testing {

// The test network: a PC on interface 2 (192.0.2.10/24) whose gateway is
// 192.0.2.1 with kGatewayMac; an attacker would answer with kAttackerMac.
inline constexpr MacAddress kGatewayMac{0x02, 0x00, 0x5E, 0x00, 0x02, 0x01};
inline constexpr MacAddress kAttackerMac{0x02, 0xBA, 0xD0, 0xBA, 0xD0, 0x66};

class FakeIpHelper : public IIpHelper {
public:
    // The state the next calls see.
    IpNetTable table;
    IpAddrTable addresses;
    AdapterList adapters;
    // The kernel's route to the outside; unset: the first adapter's first
    // gateway, as a machine with one uplink has it.
    std::optional<MIB_IPFORWARDROW> bestRoute;
    // Routes to single destinations (a subnet's own hosts, on the link),
    // looked up before the route to the outside: destination -> interface.
    std::map<std::uint32_t, std::uint32_t> onLink;
    // The main table's default routes, when a test gives them (equal
    // metrics, multipath hops).
    std::optional<std::vector<MIB_IPFORWARDROW>> defaultRoutes;
    // Who answers an ARP request: address (network order) -> MAC.
    std::map<std::uint32_t, ArpReply> arpAnswers;

    // Runs at each ARP request, as the kernel's answers to it would.
    std::function<void()> onArp;
    // While true, a question begun with BeginARP stays open (a slow or silent
    // gateway): its owner's loop goes on with everything else. Once false,
    // the next Advance asks as SendARP or AskARP would.
    bool answersHeld = false;
    int openQuestions = 0;  // begun and not yet answered or dropped

    // Failures to inject.
    std::optional<Error> loadNetError;
    std::optional<Error> loadAddrError;
    std::optional<Error> adaptersError;
    std::optional<Error> sendArpError;
    // Every unicast request goes unanswered (lost on the way, or the asked
    // MAC ignores requests sent to it alone); a broadcast still is answered.
    std::optional<Error> askArpError;
    // A MAC that answers every unicast request too, first and whoever was
    // asked: a forger that sees the requests.
    std::optional<MacAddress> unicastForger;
    std::optional<Error> flushError;
    std::optional<Error> setError;
    int setFailuresLeft = 0;  // how many SetIpNetEntry calls fail with setError
    // Addresses (network order) whose every SetIpNetEntry fails with setError.
    std::set<std::uint32_t> setRefused;

    // Reads of the whole neighbour table (each a netlink dump in the real one).
    int tableReads = 0;
    // What was asked, in order: "flush 2", "arp 192.0.2.1", "set 2 192.0.2.1 4", ...
    std::vector<std::string> calls;

    // The PC of the test network: its adapter with the gateway, its address,
    // and the gateway answering ARP requests.
    void SetUpPcWithGateway();

    // Convenience builders.
    static MIB_IPNETROW Row(std::uint32_t ifIndex, const char* ip, MacAddress mac,
                            std::uint32_t type);
    // A permanent entry that wardlyn wrote (an earlier run's pin); Row with
    // MIB_IPNET_TYPE_STATIC is an administrator's.
    static MIB_IPNETROW OwnPin(std::uint32_t ifIndex, const char* ip, MacAddress mac);
    void AddAdapter(std::uint32_t index, std::vector<std::string> gateways);
    void AddAddress(std::uint32_t index, const char* ip);
    void Answer(const char* ip, MacAddress mac, std::vector<MacAddress> others = {});
    // The table's row for an address on an interface, if any.
    const MIB_IPNETROW* Find(std::uint32_t ifIndex, const char* ip) const;

    Result<IpNetTable> LoadIpNetTable(bool bOrder) override;
    Result<IpAddrTable> LoadIpAddrTable(bool bOrder) override;
    Result<AdapterList> GetAdaptersInfo() override;
    Result<MIB_IPFORWARDROW> GetBestRoute(std::uint32_t dwDestAddr,
                                          std::uint32_t dwSourceAddr) override;
    // defaultRoutes when set; else the adapters' gateways in adapter order,
    // each with a metric of its own (one uplink in use at a time).
    Result<std::vector<MIB_IPFORWARDROW>> GetDefaultRoutes() override;
    Result<ArpReply> SendARP(std::uint32_t destIP, std::uint32_t srcIP) override;
    Result<ArpReply> AskARP(std::uint32_t destIP, std::span<const MacAddress> macs) override;
    std::unique_ptr<IArpQuestion> BeginARP(std::uint32_t destIP,
                                           std::span<const MacAddress> macs) override;
    Result<void> ProbeARP(std::uint32_t destIP, const MacAddress& mac) override;
    Result<void> SetIpNetEntry(const MIB_IPNETROW& row) override;
    Result<void> FlushIpNetTable(std::uint32_t ifIndex) override;
    Result<void> DeleteIpNetEntry(const MIB_IPNETROW& row) override;
};

Error PermissionError(const char* context);

}  // namespace wardlyn::testing
