#include "tests/fakes/fake_ip_helper.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "arp/address_text.h"

namespace wardlyn::testing {

namespace {

std::uint32_t HostOrder(std::uint32_t networkOrder) {
    return ntohl(networkOrder);
}

}  // namespace

Error PermissionError(const char* context) {
    return Error::FromErrno(EPERM, context);
}

MIB_IPNETROW FakeIpHelper::Row(std::uint32_t ifIndex, const char* ip, MacAddress mac,
                               std::uint32_t type) {
    MIB_IPNETROW row;
    row.dwIndex = ifIndex;
    row.dwPhysAddrLen = 6;
    std::memcpy(row.bPhysAddr, mac.data(), mac.size());
    row.dwAddr = InetAddr(ip);
    row.dwType = type;
    return row;
}

MIB_IPNETROW FakeIpHelper::OwnPin(std::uint32_t ifIndex, const char* ip, MacAddress mac) {
    MIB_IPNETROW row = Row(ifIndex, ip, mac, MIB_IPNET_TYPE_STATIC);
    // The mark is all that sets this row apart from a static one built with Row.
    row.bProtocol = kOwnEntryProtocol;
    return row;
}

// Leaves the neighbour table empty; a test that needs rows adds them itself.
void FakeIpHelper::SetUpPcWithGateway() {
    AddAdapter(2, {"192.0.2.1"});
    AddAddress(2, "192.0.2.10");
    Answer("192.0.2.1", kGatewayMac);
}

void FakeIpHelper::AddAdapter(std::uint32_t index, std::vector<std::string> gateways) {
    // The name follows from the index: 2 gives "eth2".
    adapters.push_back({index, "eth" + std::to_string(index), std::move(gateways)});
}

void FakeIpHelper::AddAddress(std::uint32_t index, const char* ip) {
    addresses.push_back({InetAddr(ip), index});
}

void FakeIpHelper::Answer(const char* ip, MacAddress mac, std::vector<MacAddress> others) {
    // Replaces an earlier answer for the address. Several hosts answering at once have to go into
    // one call, through others.
    arpAnswers[InetAddr(ip)] = ArpReply{0, mac, std::move(others)};
}

const MIB_IPNETROW* FakeIpHelper::Find(std::uint32_t ifIndex, const char* ip) const {
    const std::uint32_t address = InetAddr(ip);
    for (const MIB_IPNETROW& row : table) {
        // The pointer leads into the table itself, so a later call that adds or erases rows can
        // leave it dangling.
        if (row.dwIndex == ifIndex && row.dwAddr == address) return &row;
    }
    return nullptr;
}

Result<IpNetTable> FakeIpHelper::LoadIpNetTable(bool bOrder) {
    // Counted before the injected error is looked at, so a failed read counts as well.
    ++tableReads;
    if (loadNetError) return std::unexpected(*loadNetError);
    // Sorting works on a copy, and the table keeps the order in which rows were added.
    IpNetTable rows = table;
    if (bOrder) {
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            if (a.dwAddr != b.dwAddr) return HostOrder(a.dwAddr) < HostOrder(b.dwAddr);
            // The same address on interfaces 3 and 2 comes out with interface 2 first.
            return a.dwIndex < b.dwIndex;
        });
    }
    return rows;
}

Result<IpAddrTable> FakeIpHelper::LoadIpAddrTable(bool bOrder) {
    if (loadAddrError) return std::unexpected(*loadAddrError);
    IpAddrTable rows = addresses;
    if (bOrder) {
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return HostOrder(a.dwAddr) < HostOrder(b.dwAddr);
        });
    }
    return rows;
}

Result<AdapterList> FakeIpHelper::GetAdaptersInfo() {
    if (adaptersError) return std::unexpected(*adaptersError);
    return adapters;
}

Result<MIB_IPFORWARDROW> FakeIpHelper::GetBestRoute(std::uint32_t dwDestAddr, std::uint32_t) {
    // A test that breaks the adapter query breaks both route queries with it.
    if (adaptersError) return std::unexpected(*adaptersError);
    if (const auto link = onLink.find(dwDestAddr); link != onLink.end()) {
        // A next hop of 0 means that the destination is reached directly on the link.
        return MIB_IPFORWARDROW{dwDestAddr, 0, link->second};
    }
    if (bestRoute) return *bestRoute;
    for (const IP_ADAPTER_INFO& adapter : adapters) {
        if (adapter.GatewayList.empty()) continue;
        const std::uint32_t gateway = InetAddr(adapter.GatewayList.front());
        if (gateway == 0 || gateway == INADDR_NONE) continue;
        return MIB_IPFORWARDROW{dwDestAddr, gateway, adapter.Index};
    }
    return std::unexpected(Error{ErrorKind::NoRoute, ENETUNREACH, "RTM_GETROUTE: no route"});
}

Result<ArpReply> FakeIpHelper::SendARP(std::uint32_t destIP, std::uint32_t) {
    calls.push_back("arp " + Ipv4Text(destIP).str());
    // Runs before the error and the answers are looked up, so the hook can still change the
    // outcome of this very request.
    if (onArp) onArp();
    if (sendArpError) return std::unexpected(*sendArpError);
    const auto answer = arpAnswers.find(destIP);
    if (answer == arpAnswers.end()) {
        return std::unexpected(Error{ErrorKind::NoAnswer, 0, "ARP request"});
    }
    return answer->second;
}

namespace {

// A question that stays open while the test holds the answers back.
class HeldQuestion final : public IArpQuestion {
public:
    HeldQuestion(FakeIpHelper& net, std::uint32_t destIP, std::span<const MacAddress> macs)
        : m_net(net), m_destIP(destIP), m_macs(macs.begin(), macs.end()) {
        // Each question raises the counter once and lowers it once, on its answer or, failing
        // that, on destruction. The fake must therefore outlive its questions.
        ++m_net.openQuestions;
    }
    ~HeldQuestion() override {
        if (!m_answered) --m_net.openQuestions;
    }

    // With no descriptor and the farthest possible deadline, only a call to Advance can end the
    // question.
    int Fd() const override { return -1; }
    ArpClock::time_point Deadline() const override { return ArpClock::time_point::max(); }
    std::optional<Result<ArpReply>> Advance() override {
        if (m_net.answersHeld || m_answered) return std::nullopt;
        // Both are updated before asking, because SendARP may run onArp: a hook that looks at the
        // counter finds this question already closed.
        m_answered = true;
        --m_net.openQuestions;
        // No MACs means a broadcast; otherwise just the given ones are asked.
        return m_macs.empty() ? m_net.SendARP(m_destIP, 0) : m_net.AskARP(m_destIP, m_macs);
    }

private:
    FakeIpHelper& m_net;
    std::uint32_t m_destIP;
    std::vector<MacAddress> m_macs;
    bool m_answered = false;
};

}  // namespace

std::unique_ptr<IArpQuestion> FakeIpHelper::BeginARP(std::uint32_t destIP,
                                                     std::span<const MacAddress> macs) {
    if (!answersHeld) return IIpHelper::BeginARP(destIP, macs);
    calls.push_back("begin " + Ipv4Text(destIP).str());
    return std::make_unique<HeldQuestion>(*this, destIP, macs);
}

// Only the asked MACs hear a unicast request: each answers when it is among
// those that answer a broadcast.
Result<ArpReply> FakeIpHelper::AskARP(std::uint32_t destIP, std::span<const MacAddress> macs) {
    std::vector<MacAddress> answered;
    if (unicastForger) answered.push_back(*unicastForger);
    for (const MacAddress& mac : macs) {
        calls.push_back("ask " + Ipv4Text(destIP).str() + " " + MacText(mac.data()).str());
        const auto answer = arpAnswers.find(destIP);
        if (answer == arpAnswers.end()) continue;
        const auto& others = answer->second.otherMacs;
        if (answer->second.mac == mac ||
            std::find(others.begin(), others.end(), mac) != others.end())
            answered.push_back(mac);
    }
    if (askArpError) return std::unexpected(*askArpError);
    if (answered.empty()) return std::unexpected(Error{ErrorKind::NoAnswer, 0, "ARP request"});
    return ArpReply{0, answered.front(), {answered.begin() + 1, answered.end()}};
}

Result<std::vector<MIB_IPFORWARDROW>> FakeIpHelper::GetDefaultRoutes() {
    if (adaptersError) return std::unexpected(*adaptersError);
    if (defaultRoutes) return *defaultRoutes;
    std::vector<MIB_IPFORWARDROW> routes;
    for (const IP_ADAPTER_INFO& adapter : adapters) {
        for (const std::string& gateway : adapter.GatewayList) {
            const auto metric = static_cast<std::uint32_t>(routes.size());
            if (gateway != "0.0.0.0")
                routes.push_back({0, InetAddr(gateway), adapter.Index, metric});
        }
    }
    return routes;
}

Result<void> FakeIpHelper::ProbeARP(std::uint32_t destIP, const MacAddress& mac) {
    // Just logged: a probe leaves the table as it is.
    calls.push_back("probe " + Ipv4Text(destIP).str() + " " + MacText(mac.data()).str());
    return {};
}

Result<void> FakeIpHelper::SetIpNetEntry(const MIB_IPNETROW& row) {
    calls.push_back("set " + std::to_string(row.dwIndex) + " " + Ipv4Text(row.dwAddr).str() + " " +
                    std::to_string(row.dwType));
    if (setFailuresLeft > 0 || setRefused.contains(row.dwAddr)) {
        if (setFailuresLeft > 0) --setFailuresLeft;
        return std::unexpected(setError.value_or(Error::FromErrno(EIO, "RTM_NEWNEIGH")));
    }
    for (MIB_IPNETROW& existing : table) {
        if (existing.dwIndex == row.dwIndex && existing.dwAddr == row.dwAddr) {
            // As the kernel does: a permanent write without a mark keeps the
            // entry's; a dynamic one is made afresh, as the backend gives it back.
            const bool dynamic = row.dwType == MIB_IPNET_TYPE_DYNAMIC;
            const std::uint8_t protocol =
                dynamic ? 0 : (row.bProtocol != 0 ? row.bProtocol : existing.bProtocol);
            existing = row;
            existing.bProtocol = protocol;
            return {};
        }
    }
    table.push_back(row);
    if (row.dwType == MIB_IPNET_TYPE_DYNAMIC) table.back().bProtocol = 0;
    return {};
}

Result<void> FakeIpHelper::FlushIpNetTable(std::uint32_t ifIndex) {
    calls.push_back("flush " + std::to_string(ifIndex));
    if (flushError) return std::unexpected(*flushError);
    // Static rows survive a flush, as do the rows of other interfaces.
    std::erase_if(table, [ifIndex](const MIB_IPNETROW& row) {
        return row.dwIndex == ifIndex && row.dwType != MIB_IPNET_TYPE_STATIC;
    });
    return {};
}

Result<void> FakeIpHelper::DeleteIpNetEntry(const MIB_IPNETROW& row) {
    calls.push_back("delete " + std::to_string(row.dwIndex) + " " + Ipv4Text(row.dwAddr).str());
    // Static rows go as well, and deleting an absent entry succeeds.
    std::erase_if(table, [&row](const MIB_IPNETROW& existing) {
        return existing.dwIndex == row.dwIndex && existing.dwAddr == row.dwAddr;
    });
    return {};
}

}  // namespace wardlyn::testing
