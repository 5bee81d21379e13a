#include "arp/gateway_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/debug_output.h"

namespace wardlyn {

namespace {

constexpr const char* kResolveFailedText = "保护网关失败, 无法获取正确的MAC地址!\n";

// Interface indexes start at 1; 0 means "no interface known yet". A flush of
// interface 0 would reach every interface, so it is never sent.
constexpr std::uint32_t kNoInterface = 0;

}  // namespace

GatewayGuard::GatewayGuard(IIpHelper& ipHelper, DebugSink debug)
    : m_ipHelper(ipHelper), m_debug(std::move(debug)) {
    if (!m_debug) m_debug = OutputDebugStringA;
}

void GatewayGuard::Debug(const char* text) const { m_debug(text); }

template <class T>
bool GatewayGuard::Succeeded(const IpResult<T>& result) {
    if (result) return true;
    m_lastError = result.error();
    return false;
}

void GatewayGuard::FindGateway() {
    m_gatewayIfIndex.reset();
    std::uint32_t value = 0;
    auto adapters = m_ipHelper.GetAdaptersInfo();
    if (Succeeded(adapters)) {
        for (const IP_ADAPTER_INFO& adapter : *adapters) {
            // Only an adapter's first gateway counts.
            value = adapter.GatewayList.empty() ? 0 : InetAddr(adapter.GatewayList.front());
            if (value == INADDR_NONE) value = 0;  // a text that is no address is no gateway
            if (value != 0) {
                m_gatewayIfIndex = adapter.Index;
                break;
            }
        }
    } else {
        // Treated like a machine without a gateway: nothing can be bound.
        Debug(("Cannot read the adapter list: " + m_lastError->Describe() + "\n").c_str());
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
    // Without a gateway there is nothing to ask for, and no interface whose
    // entries should go.
    if (!m_gatewayIfIndex || address == 0 || address == INADDR_NONE) return {};

    // The old entries go first, the gateway's included, so that the answer
    // comes from the network and not from the table. A failed flush does not
    // stop the request.
    (void)Succeeded(m_ipHelper.FlushIpNetTable(*m_gatewayIfIndex));

    auto reply = m_ipHelper.SendARP(address, 0);
    if (!Succeeded(reply)) return {};
    m_lastReply = std::move(*reply);
    std::memcpy(m_record.m_MacAddr, m_lastReply.mac.data(), m_lastReply.mac.size());
    return MacText(m_record.m_MacAddr).str();
}

bool GatewayGuard::WriteGatewayRow() {
    // One immediate retry; a second failure is final.
    if (Succeeded(m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow))) return true;
    return Succeeded(m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow));
}

bool GatewayGuard::Protect() {
    m_record.m_strGatewayMAC = ResolveGatewayMAC(m_record.m_strGatewayIP);
    if (m_record.m_strGatewayMAC.empty()) {
        Debug(kResolveFailedText);
        return false;
    }

    MIB_IPNETROW& row = m_record.m_GatewayRow;
    std::memcpy(row.bPhysAddr, m_record.m_MacAddr, sizeof row.bPhysAddr);
    row.dwIndex = *m_gatewayIfIndex;
    row.dwPhysAddrLen = 6;
    row.dwAddr = InetAddr(m_record.m_strGatewayIP);
    row.dwType = MIB_IPNET_TYPE_STATIC;
    m_gatewayRowFilled = true;
    if (!WriteGatewayRow()) return false;

    RefreshArpList();
    if (!m_lastReply.otherMacs.empty()) {
        std::string warning = "Warning: " + m_record.m_strGatewayIP + " was also claimed by";
        for (const MacAddress& other : m_lastReply.otherMacs) {
            warning += " ";
            warning += MacText(other.data()).view();
        }
        warning += "; pinned the first answer " + m_record.m_strGatewayMAC + "\n";
        Debug(warning.c_str());
    }
    Debug("Protect your computer!\n");
    return true;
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

bool GatewayGuard::Repin() {
    if (!m_gatewayRowFilled) return false;
    m_record.m_GatewayRow.dwType = MIB_IPNET_TYPE_STATIC;
    if (!WriteGatewayRow()) return false;
    RefreshArpList();
    return true;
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
