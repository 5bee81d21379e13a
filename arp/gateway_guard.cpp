#include "arp/gateway_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "arp/own_pins.h"
#include "platform/debug_output.h"

namespace wardlyn {

namespace {

// An address outside every private and documentation range: the route to
// it is the route to the Internet. Only looked up, never sent to.
const std::uint32_t kOutsideAddress = htonl(0x08080808);  // 8.8.8.8

constexpr const char* kNoArpTableText = "获取ARP表失败!\n";

// Unprotect and Repin without a binding: there is no row to write.
const Error kNothingPinned{ErrorKind::InvalidArgument, 0, "no gateway was ever pinned"};
// A route to the outside without a next hop: no gateway to ask for.
const Error kNoGateway{ErrorKind::NoRoute, 0, "no default gateway"};

// Interface indexes start at 1; 0 means "no interface known yet". A flush of
// interface 0 would reach every interface, so it is never sent.
constexpr std::uint32_t kNoInterface = 0;

}  // namespace

GatewayGuard::GatewayGuard(IIpHelper& ipHelper, DebugSink debug)
    : m_ipHelper(ipHelper), m_debug(debug ? std::move(debug) : DebugSink(OutputDebugStringA)) {}

void GatewayGuard::Debug(const char* text) const {
    m_debug(text);
}

void GatewayGuard::FindGateway() {
    m_gateway.reset();
    m_routeError.reset();
    // The gateway is the one the kernel actually routes the outside world
    // through: with two uplinks the lowest metric wins, policy rules and
    // nexthop objects included, not the adapter with the lowest index.
    auto route = m_ipHelper.GetBestRoute(kOutsideAddress, 0);
    if (route) {
        m_gateway = GatewayOfRoute(*route);
        if (!m_gateway) m_gateway = GatewayBehindTunnel();
    } else {
        m_routeError = route.error();
        // Treated like a machine without a gateway: nothing can be bound.
        if (m_routeError->kind != ErrorKind::NoRoute) {
            Debug(("Cannot look up the default route: " + m_routeError->Describe() + "\n").c_str());
        }
    }
    // The one text of the address, for showing; "0.0.0.0" without a gateway.
    m_record.m_strGatewayIP = Ipv4Text(GatewayAddress()).str();
}

std::optional<GatewayIdentity> GatewayGuard::GatewayBehindTunnel() {
    // A full-tunnel VPN routes the outside through its own device, which has
    // no neighbours; the tunnel's packets still leave through the LAN's
    // gateway, the best default route through a gateway. That one is the
    // gateway to protect.
    const auto routes = m_ipHelper.GetDefaultRoutes();
    if (!routes || routes->empty()) return std::nullopt;
    return GatewayOfRoute(routes->front());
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
    if (!m_gateway) return;
    for (const MIB_IPNETROW& row : table) {
        if (row.dwAddr == m_gateway->address && row.dwIndex == m_gateway->ifIndex) {
            m_gatewayEntry = row;
            return;
        }
    }
}

Result<bool> GatewayGuard::RefreshArpList() {
    auto table = m_ipHelper.LoadIpNetTable(true);
    if (!table) {
        Debug(kNoArpTableText);
        return Fail(table.error());
    }
    NoteGatewayEntry(*table);
    // Entries the kernel keeps without ARP are no hosts on the LAN.
    std::erase_if(*table, [](const MIB_IPNETROW& row) { return row.bNoArp; });
    // Without the address table the list keeps what it shows.
    auto addresses = m_ipHelper.LoadIpAddrTable(true);
    const IpAddrTable* addressTable = addresses ? &*addresses : nullptr;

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

Result<void> GatewayGuard::WriteGatewayRow() {
    // One immediate retry; a second failure is final.
    if (m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow)) return {};
    return m_ipHelper.SetIpNetEntry(m_record.m_GatewayRow);
}

void GatewayGuard::PutBackKernelEntry(const std::optional<MIB_IPNETROW>& before) {
    // Every contender heard the requests, and the kernel may have taken the
    // last answer for its own entry: without a pin, the entry goes back to
    // what the kernel had learned on its own, so asking is never worse than
    // not asking. From the last snapshot, read after the answers came.
    if (!m_gatewayEntry || m_gatewayEntry->dwType == MIB_IPNET_TYPE_STATIC) return;
    const MIB_IPNETROW now = *m_gatewayEntry;
    if (before && before->dwPhysAddrLen == 6 &&
        std::memcmp(before->bPhysAddr, now.bPhysAddr, 6) == 0) {
        return;
    }
    if (before && before->dwType == MIB_IPNET_TYPE_DYNAMIC && before->dwPhysAddrLen == 6) {
        (void)m_ipHelper.SetIpNetEntry(*before);
    } else if (!before || before->dwType != MIB_IPNET_TYPE_STATIC) {
        (void)m_ipHelper.DeleteIpNetEntry(now);
    }
    (void)RefreshArpList();
}

std::unique_ptr<IArpQuestion> GatewayGuard::AskGateway(std::span<const MacAddress> only) {
    if (only.empty()) m_record.m_strGatewayMAC.clear();
    // Without a gateway there is nothing to ask for; why there is none the
    // route's lookup told, if it failed.
    if (!m_gateway) {
        return std::make_unique<AnsweredQuestion>(Fail(m_routeError.value_or(kNoGateway)));
    }
    return m_ipHelper.BeginARP(m_gateway->address, only);
}

Result<void> GatewayGuard::PinGateway(const MacAddress& mac) {
    if (!m_gateway) return Fail(kNoGateway);
    const std::uint32_t ifIndex = m_gateway->ifIndex;
    m_record.m_strGatewayMAC = MacText(mac.data()).str();
    // Now the interface's learned entries go, so that the table learns
    // afresh around the new pin. A failed flush does not stop the binding.
    (void)m_ipHelper.FlushIpNetTable(ifIndex);

    MIB_IPNETROW& row = m_record.m_GatewayRow;
    std::fill(std::begin(row.bPhysAddr), std::end(row.bPhysAddr), std::uint8_t{0});
    std::copy(mac.begin(), mac.end(), row.bPhysAddr);
    row.dwIndex = ifIndex;
    row.dwPhysAddrLen = 6;
    row.dwAddr = m_gateway->address;
    row.dwType = MIB_IPNET_TYPE_STATIC;
    row.bProtocol = kOwnEntryProtocol;
    m_gatewayRowFilled = true;
    if (auto written = WriteGatewayRow(); !written) return written;
    (void)RefreshArpList();
    return {};
}

bool GatewayGuard::AdoptGatewayEntry() {
    if (!m_gatewayEntry) return false;
    m_record.m_GatewayRow = *m_gatewayEntry;
    m_gatewayRowFilled = true;
    m_record.m_strGatewayMAC = PinnedMac();
    return true;
}

bool GatewayGuard::HoldKernelEntry(const std::optional<MIB_IPNETROW>& entry) {
    if (!m_gateway || !entry || entry->dwType != MIB_IPNET_TYPE_DYNAMIC ||
        entry->dwPhysAddrLen != 6) {
        return false;
    }
    MIB_IPNETROW held = *entry;
    held.dwType = MIB_IPNET_TYPE_STATIC;
    held.bProtocol = kOwnEntryProtocol;
    return m_ipHelper.SetIpNetEntry(held).has_value();
}

Result<void> GatewayGuard::Unprotect() {
    // A row that was never filled is never written.
    if (!m_gatewayRowFilled) return Fail(kNothingPinned);
    m_record.m_GatewayRow.dwType = MIB_IPNET_TYPE_DYNAMIC;
    if (auto written = WriteGatewayRow(); !written) return written;
    (void)RefreshArpList();
    Debug("Unprotect your computer!\n");
    return {};
}

Result<void> GatewayGuard::LeaveOwnPins() {
    const auto lifted = LiftOwnPins(m_ipHelper);
    (void)RefreshArpList();
    if (!lifted) return Fail(lifted.error());
    std::optional<Error> failure;
    for (const LiftedPin& pin : *lifted) {
        if (pin.failure) failure = pin.failure;
    }
    if (failure) return Fail(*failure);
    Debug("Unprotect your computer!\n");
    return {};
}

Result<void> GatewayGuard::UnprotectRow(MIB_IPNETROW row) {
    row.dwType = MIB_IPNET_TYPE_DYNAMIC;
    if (m_ipHelper.SetIpNetEntry(row)) return {};
    return m_ipHelper.SetIpNetEntry(row);
}

Result<void> GatewayGuard::Repin() {
    if (!m_gatewayRowFilled) return Fail(kNothingPinned);
    // The same gateway on a new interface (an adapter plugged in again) gets
    // its known pin there at once.
    if (m_gateway && m_record.m_GatewayRow.dwAddr == m_gateway->address) {
        m_record.m_GatewayRow.dwIndex = m_gateway->ifIndex;
    }
    m_record.m_GatewayRow.dwType = MIB_IPNET_TYPE_STATIC;
    if (auto written = WriteGatewayRow(); !written) return written;
    (void)RefreshArpList();
    return {};
}

std::optional<std::uint32_t> GatewayGuard::RepinWhereReachable() {
    if (!m_gatewayRowFilled) return std::nullopt;
    MIB_IPNETROW row = m_record.m_GatewayRow;
    auto route = m_ipHelper.GetBestRoute(row.dwAddr, 0);
    if (!route) return std::nullopt;
    // Only a gateway on the link itself: behind another router it is no
    // neighbour of ours.
    if (route->dwForwardNextHop != 0 && route->dwForwardNextHop != row.dwAddr) return std::nullopt;
    row.dwIndex = route->dwForwardIfIndex;
    row.dwType = MIB_IPNET_TYPE_STATIC;
    if (!m_ipHelper.SetIpNetEntry(row)) return std::nullopt;
    m_record.m_GatewayRow = row;
    return row.dwIndex;
}

Result<void> GatewayGuard::ProbePin() {
    if (!m_gatewayRowFilled) return Fail(kNothingPinned);
    MacAddress mac{};
    std::memcpy(mac.data(), m_record.m_GatewayRow.bPhysAddr, mac.size());
    return m_ipHelper.ProbeARP(m_record.m_GatewayRow.dwAddr, mac);
}

bool GatewayGuard::PinIsAdministrators() const {
    return m_gatewayRowFilled && m_record.m_GatewayRow.bProtocol != kOwnEntryProtocol;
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

Result<void> GatewayGuard::ClearArp() {
    const std::uint32_t ifIndex = GatewayIfIndex().value_or(m_record.m_dwIfIndex);
    if (ifIndex == kNoInterface) return Fail(ErrorKind::NoRoute, "no interface to flush");
    if (auto flushed = m_ipHelper.FlushIpNetTable(ifIndex); !flushed) return flushed;
    // The flush leaves permanent entries alone; our own pin goes with the
    // rest of the table, as clearing promises.
    if (m_gatewayRowFilled) {
        (void)RefreshArpList();
        if (GatewayPinned()) (void)m_ipHelper.DeleteIpNetEntry(*m_gatewayEntry);
    }
    m_listed.clear();
    ++m_listGeneration;
    Debug("Clear your ARP table!\n");
    return {};
}

}  // namespace wardlyn
