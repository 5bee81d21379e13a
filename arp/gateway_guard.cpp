#include "arp/gateway_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/debug_output.h"

namespace wardlyn {

namespace {

// An address outside every private and documentation range: the route to
// it is the route to the Internet. Only looked up, never sent to.
const std::uint32_t kOutsideAddress = htonl(0x08080808);  // 8.8.8.8

constexpr const char* kResolveFailedText = "保护网关失败, 无法获取正确的MAC地址!\n";

// Interface indexes start at 1; 0 means "no interface known yet". A flush of
// interface 0 would reach every interface, so it is never sent.
constexpr std::uint32_t kNoInterface = 0;

}  // namespace

const char* OutcomeName(ProtectOutcome outcome) {
    switch (outcome) {
        case ProtectOutcome::Bound:
            return "bound";
        case ProtectOutcome::Contested:
            return "contested";
        case ProtectOutcome::NoAnswer:
            return "no answer";
        case ProtectOutcome::NoGateway:
            return "no gateway";
        case ProtectOutcome::WriteFailed:
            return "write failed";
    }
    return "unknown";
}

GatewayGuard::GatewayGuard(IIpHelper& ipHelper, DebugSink debug)
    : m_ipHelper(ipHelper), m_debug(std::move(debug)) {
    if (!m_debug) m_debug = OutputDebugStringA;
}

void GatewayGuard::Debug(const char* text) const {
    m_debug(text);
}

template <class T>
bool GatewayGuard::Succeeded(const Result<T>& result) {
    if (result) return true;
    m_lastError = result.error();
    return false;
}

void GatewayGuard::FindGateway() {
    m_gatewayIfIndex.reset();
    std::uint32_t value = 0;
    // The gateway is the one the kernel actually routes the outside world
    // through: with two uplinks the lowest metric wins, policy rules and
    // nexthop objects included, not the adapter with the lowest index.
    auto route = m_ipHelper.GetBestRoute(kOutsideAddress, 0);
    if (Succeeded(route)) {
        if (route->dwForwardNextHop != INADDR_NONE && route->dwForwardNextHop != 0) {
            value = route->dwForwardNextHop;
            m_gatewayIfIndex = route->dwForwardIfIndex;
        }
    } else if (m_lastError->kind != ErrorKind::NoRoute) {
        // Treated like a machine without a gateway: nothing can be bound.
        Debug(("Cannot look up the default route: " + m_lastError->Describe() + "\n").c_str());
    }
    m_record.m_strGatewayIP = Ipv4Text(value).str();
    m_gatewayAddr = value;
}

std::string GatewayGuard::GetInterfaceIP(const IpAddrTable* addresses, std::uint32_t dwIfIndex) {
    if (addresses == nullptr) return {};
    for (const MIB_IPADDRROW& row : *addresses) {
        if (row.dwIndex == dwIfIndex) return Ipv4Text(row.dwAddr).str();
    }
    return {};
}

void GatewayGuard::NoteGatewayEntry(const IpNetTable& table) {
    m_gatewayEntry.reset();
    if (!m_gatewayIfIndex) return;
    for (const MIB_IPNETROW& row : table) {
        if (row.dwAddr == m_gatewayAddr && row.dwIndex == *m_gatewayIfIndex) {
            m_gatewayEntry = row;
            return;
        }
    }
}

bool GatewayGuard::RefreshArpList() {
    auto table = m_ipHelper.LoadIpNetTable(true);
    if (!Succeeded(table)) {
        Debug(kNoArpTableText);
        return false;
    }
    NoteGatewayEntry(*table);
    auto addresses = m_ipHelper.LoadIpAddrTable(true);
    const IpAddrTable* addressTable = Succeeded(addresses) ? &*addresses : nullptr;

    // An empty table is shown as it is: an empty list.
    if (table->empty()) {
        m_listed.clear();
        ++m_listGeneration;
        return true;
    }

    // No address on the first row's interface: the list keeps what it shows.
    m_record.m_dwIfIndex = table->front().dwIndex;
    if (GetInterfaceIP(addressTable, m_record.m_dwIfIndex).empty()) return false;

    std::size_t listed = 0;
    for (const MIB_IPNETROW& row : *table) {
        // The address is looked up only where the interface changes; an
        // interface without one ends the list there.
        if (row.dwIndex != m_record.m_dwIfIndex) {
            m_record.m_dwIfIndex = row.dwIndex;
            if (GetInterfaceIP(addressTable, m_record.m_dwIfIndex).empty()) break;
        }
        ++listed;
    }
    table->resize(listed);
    m_listed = std::move(*table);
    ++m_listGeneration;
    return true;
}

std::string GatewayGuard::ResolveGatewayMAC(std::string strGatewayIP) {
    const std::uint32_t address = InetAddr(strGatewayIP);
    std::memset(m_record.m_MacAddr, 0, sizeof m_record.m_MacAddr);
    m_lastReply = ArpReply{};
    // Without a gateway there is nothing to ask for.
    if (!m_gatewayIfIndex || address == 0 || address == INADDR_NONE) return {};

    // The table is left alone while asking: a good pin must survive until a
    // better answer exists.
    auto reply = m_ipHelper.SendARP(address, 0);
    if (!Succeeded(reply)) return {};
    m_lastReply = std::move(*reply);
    if (m_lastReply.Contested()) return {};
    std::memcpy(m_record.m_MacAddr, m_lastReply.mac.data(), m_lastReply.mac.size());
    return MacText(m_record.m_MacAddr).str();
}

bool GatewayGuard::WriteGatewayRow() {
    // One immediate retry; a second failure is final.
    if (Succeeded(m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow))) return true;
    return Succeeded(m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow));
}

bool GatewayGuard::AdoptPinFound(const std::vector<MacAddress>& contenders) {
    // A restart finds the pin that an earlier run wrote. When its MAC is one
    // of the contenders it is the pin to keep, and to defend like our own.
    RefreshArpList();
    if (!m_gatewayEntry || m_gatewayEntry->dwType != MIB_IPNET_TYPE_STATIC) return false;
    MacAddress found{};
    std::memcpy(found.data(), m_gatewayEntry->bPhysAddr, found.size());
    if (std::find(contenders.begin(), contenders.end(), found) == contenders.end()) return false;
    m_record.m_GatewayRow = *m_gatewayEntry;
    m_gatewayRowFilled = true;
    return true;
}

ProtectResult GatewayGuard::Contested() {
    ProtectResult result{ProtectOutcome::Contested, {m_lastReply.mac}};
    result.contenders.insert(result.contenders.end(), m_lastReply.otherMacs.begin(),
                             m_lastReply.otherMacs.end());
    // A pin of one of the contenders stays; anything else new is refused.
    const MIB_IPNETROW& row = m_record.m_GatewayRow;
    MacAddress pinned{};
    std::memcpy(pinned.data(), row.bPhysAddr, pinned.size());
    bool keepPin = m_gatewayRowFilled && row.dwAddr == m_gatewayAddr &&
                   std::find(result.contenders.begin(), result.contenders.end(), pinned) !=
                       result.contenders.end();
    if (!keepPin && AdoptPinFound(result.contenders)) keepPin = true;
    result.pinKept = keepPin;
    if (keepPin) {
        RefreshArpList();
        if (!GatewayPinned()) Repin();
    }
    return result;
}

ProtectResult GatewayGuard::Protect() {
    const bool samePin = m_gatewayRowFilled && m_record.m_GatewayRow.dwAddr == m_gatewayAddr;
    const std::string previousMac = samePin ? PinnedMac() : std::string();
    const std::string mac = ResolveGatewayMAC(m_record.m_strGatewayIP);
    m_record.m_strGatewayMAC = mac;
    if (mac.empty()) {
        if (m_lastReply.Contested()) return Contested();
        Debug(kResolveFailedText);
        return {m_gatewayIfIndex ? ProtectOutcome::NoAnswer : ProtectOutcome::NoGateway, {}};
    }
    // The resolution is uncontested: now the interface's old entries go, so
    // that the table learns afresh around the new pin. A failed flush does
    // not stop the binding.
    (void)Succeeded(m_ipHelper.FlushIpNetTable(*m_gatewayIfIndex));

    MIB_IPNETROW& row = m_record.m_GatewayRow;
    std::memcpy(row.bPhysAddr, m_record.m_MacAddr, sizeof row.bPhysAddr);
    row.dwIndex = *m_gatewayIfIndex;
    row.dwPhysAddrLen = 6;
    row.dwAddr = m_gatewayAddr;
    row.dwType = MIB_IPNET_TYPE_STATIC;
    m_gatewayRowFilled = true;
    if (!WriteGatewayRow()) return {ProtectOutcome::WriteFailed, {}};

    RefreshArpList();
    if (!previousMac.empty() && previousMac != mac) {
        Debug(("The gateway " + m_record.m_strGatewayIP + " now answers alone with " + mac +
               " (was " + previousMac + "): pinned the new MAC\n")
                  .c_str());
    }
    Debug("Protect your computer!\n");
    return {ProtectOutcome::Bound, {}};
}

bool GatewayGuard::Unprotect() {
    // A row that was never filled is never written.
    if (!m_gatewayRowFilled) return false;
    m_record.m_GatewayRow.dwType = MIB_IPNET_TYPE_DYNAMIC;
    if (!WriteGatewayRow()) return false;
    RefreshArpList();
    Debug("Unprotect your computer!\n");
    return true;
}

bool GatewayGuard::UnprotectRow(MIB_IPNETROW row) {
    row.dwType = MIB_IPNET_TYPE_DYNAMIC;
    if (Succeeded(m_ipHelper.SetIpNetEntry(row))) return true;
    return Succeeded(m_ipHelper.SetIpNetEntry(row));
}

bool GatewayGuard::Repin() {
    if (!m_gatewayRowFilled) return false;
    // The same gateway on a new interface (an adapter plugged in again) gets
    // its known pin there at once.
    if (m_gatewayIfIndex && m_record.m_GatewayRow.dwAddr == m_gatewayAddr) {
        m_record.m_GatewayRow.dwIndex = *m_gatewayIfIndex;
    }
    m_record.m_GatewayRow.dwType = MIB_IPNET_TYPE_STATIC;
    if (!WriteGatewayRow()) return false;
    RefreshArpList();
    return true;
}

std::optional<std::uint32_t> GatewayGuard::RepinWhereReachable() {
    if (!m_gatewayRowFilled) return std::nullopt;
    MIB_IPNETROW row = m_record.m_GatewayRow;
    auto route = m_ipHelper.GetBestRoute(row.dwAddr, 0);
    if (!Succeeded(route)) return std::nullopt;
    // Only a gateway on the link itself: behind another router it is no
    // neighbour of ours.
    if (route->dwForwardNextHop != 0 && route->dwForwardNextHop != row.dwAddr) return std::nullopt;
    row.dwIndex = route->dwForwardIfIndex;
    row.dwType = MIB_IPNET_TYPE_STATIC;
    if (!Succeeded(m_ipHelper.SetIpNetEntry(row))) return std::nullopt;
    m_record.m_GatewayRow = row;
    return row.dwIndex;
}

std::string GatewayGuard::PinnedMac() const {
    return MacText(m_record.m_GatewayRow.bPhysAddr).str();
}

bool GatewayGuard::GatewayPinned() const {
    if (!m_gatewayRowFilled || !m_gatewayEntry) return false;
    const MIB_IPNETROW& pinned = m_record.m_GatewayRow;
    return m_gatewayEntry->dwType == MIB_IPNET_TYPE_STATIC &&
           std::memcmp(m_gatewayEntry->bPhysAddr, pinned.bPhysAddr, 6) == 0;
}

bool GatewayGuard::ClearArp() {
    const std::uint32_t ifIndex = m_gatewayIfIndex.value_or(m_record.m_dwIfIndex);
    if (ifIndex == kNoInterface) return false;
    if (!Succeeded(m_ipHelper.FlushIpNetTable(ifIndex))) return false;
    m_listed.clear();
    ++m_listGeneration;
    Debug("Clear your ARP table!\n");
    return true;
}

}  // namespace wardlyn
