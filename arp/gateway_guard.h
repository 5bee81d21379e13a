#pragma once

// The ARP mechanism, free of any UI and of any rule: it finds the default
// gateway, rebuilds the rows of the ARP list, asks the network for the
// gateway's MAC, and writes and lifts the pins. What to pin, and when, the
// protection keeper decides; the main dialog and the headless mode show what
// the two report.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arp/arp_list_row.h"
#include "arp/gateway_identity.h"
#include "arp/ip_helper.h"

namespace wardlyn {

// What the ARP operations share between calls. Nothing of it is saved: every
// start builds it again.
struct NetworkRecord {
    // The interface whose local address the list rebuild looked up last.
    std::uint32_t m_dwIfIndex = 0;
    // The default gateway in dotted text; "0.0.0.0" when there is none.
    std::string m_strGatewayIP;
    // The gateway's MAC that the last resolution pinned; empty while asking
    // everyone, and when that pinned nothing.
    std::string m_strGatewayMAC;
    // The gateway's row as last written to the table.
    MIB_IPNETROW m_GatewayRow{};
};

class GatewayGuard {
public:
    using DebugSink = std::function<void(const char*)>;

    explicit GatewayGuard(IIpHelper& ipHelper, DebugSink debug = {});

    // Takes the gateway of the route that the kernel would use to reach the
    // outside, and remembers its interface: resolving, flushing and binding
    // happen there. Behind a tunnel without a next hop (a full-tunnel VPN),
    // the LAN's gateway that carries the tunnel.
    void FindGateway();

    // Rebuilds the rows from fresh snapshots. True when the rows changed (the
    // list must be shown again), false when the list keeps what it shows; the
    // failure when there was no ARP table to read.
    Result<bool> RefreshArpList();

    // Asks the network for the gateway's MAC without waiting: everyone on
    // the link by broadcast, or only the given MACs by unicast. Asking
    // everyone forgets the last resolution's MAC. Without a gateway the
    // question is answered at once with why there is none.
    std::unique_ptr<IArpQuestion> AskGateway(std::span<const MacAddress> only = {});

    // Flushes the learned entries of the gateway's interface, so that the
    // table learns afresh around the new pin, then pins mac for the gateway
    // there (one immediate retry) and rebuilds the rows. The failure of the
    // write. The default route's interface holds the pin even when the
    // answer came in on another: the flush, the re-pins and the events all
    // look there.
    Result<void> PinGateway(const MacAddress& mac);
    // Takes the gateway's entry of the last snapshot as the pin, as it is
    // (an administrator's, or one an earlier run wrote). False without one.
    bool AdoptGatewayEntry();
    // Writes the kernel's learned entry as permanent, as it is, while
    // everyone is asked. False when there was none to hold or the write
    // failed.
    bool HoldKernelEntry(const std::optional<MIB_IPNETROW>& entry);
    // Writes a row back exactly as it was.
    void WriteBack(const MIB_IPNETROW& row) { (void)m_ipHelper.SetIpNetEntry(row); }
    // When no pin holds the gateway's entry, puts back what the kernel had
    // learned before the requests: the same entry, or none. Compares with
    // the last snapshot: the caller lists the table after the answers.
    void PutBackKernelEntry(const std::optional<MIB_IPNETROW>& before);

    // What the keeper's other parts ask and write through.
    IIpHelper& IpHelper() const { return m_ipHelper; }

    // Writes the gateway's last row back as a dynamic entry, then rebuilds
    // the rows. A failure, and nothing
    // written, when no binding was ever made.
    Result<void> Unprotect();

    // For the program's end: every pin of ours, on every interface, becomes
    // a dynamic entry with the same MAC (see LiftOwnPins), then the rows are
    // rebuilt. An administrator's pin stays. The failure of a read or write.
    Result<void> LeaveOwnPins();

    // Writes row (an earlier gateway's pin) back as a dynamic entry, as
    // Unprotect does for the current one.
    Result<void> UnprotectRow(MIB_IPNETROW row);

    // Writes the last bound row again as a permanent entry, for when someone
    // removed or changed the pinned entry. It reuses the MAC learned when
    // binding: asking the network again in the middle of an attack could pin
    // the attacker. A failure when nothing was ever bound.
    Result<void> Repin();

    // Before the default route comes back, the gateway is already on the
    // link whose subnet holds it: the known pin is written there at once, so
    // that nothing the kernel learns first stands in the entry. The
    // interface written to, none when the gateway is on no link of ours.
    std::optional<std::uint32_t> RepinWhereReachable();

    // Sends a unicast ARP request to the pinned MAC, without waiting: its
    // answer shows that the owner is still there.
    Result<void> ProbePin();

    // The MAC of the gateway's row as last written, as text.
    std::string PinnedMac() const;
    // True when the pin is an administrator's entry, adopted as it was.
    bool PinIsAdministrators() const;
    // True when a row was ever filled by a binding.
    bool HasPinnedRow() const { return m_gatewayRowFilled; }

    // True when the last ARP snapshot holds the gateway's entry exactly as
    // the last binding wrote it: permanent, on its interface, with its MAC.
    bool GatewayPinned() const;

    // Flushes the gateway's interface (or the last listed one when there is
    // no gateway), deletes our own pin there and empties the rows. A failure
    // when nothing was flushed.
    Result<void> ClearArp();

    // The dotted address of an interface from an address snapshot: empty when
    // the snapshot has no row for it.
    static std::string GetInterfaceIP(const IpAddrTable* addresses, std::uint32_t dwIfIndex);

    // The rows the list shows, in order.
    const IpNetTable& ListedRows() const { return m_listed; }
    std::size_t RowCount() const { return m_listed.size(); }
    ArpListRow Row(std::size_t index) const {
        return ArpListRow(m_listed[index], IsGatewayAddress(m_listed[index].dwAddr));
    }
    // Equal dotted texts are equal addresses, so the number is compared.
    // Without a gateway nothing is marked, not even the kernel's 0.0.0.0
    // entry on the loopback interface.
    bool IsGatewayAddress(std::uint32_t address) const {
        return m_gateway && address == m_gateway->address;
    }
    // Grows by one each time the rows are replaced or emptied.
    std::uint64_t ListGeneration() const { return m_listGeneration; }

    const NetworkRecord& Record() const { return m_record; }
    // The gateway FindGateway found, none without one.
    const std::optional<GatewayIdentity>& Gateway() const { return m_gateway; }
    // The gateway's address (network order), 0 without a gateway.
    std::uint32_t GatewayAddress() const { return m_gateway ? m_gateway->address : 0; }
    // The gateway adapter's interface, none when FindGateway found no gateway.
    std::optional<std::uint32_t> GatewayIfIndex() const {
        return m_gateway ? std::optional(m_gateway->ifIndex) : std::nullopt;
    }
    // The gateway's entry in the last ARP snapshot, none when absent.
    const std::optional<MIB_IPNETROW>& GatewayEntry() const { return m_gatewayEntry; }
    // dwType of the gateway's entry in the last ARP snapshot, 0 when absent.
    std::uint32_t GatewayEntryType() const { return m_gatewayEntry ? m_gatewayEntry->dwType : 0; }

private:
    void Debug(const char* text) const;
    // The route to the outside has no next hop (a VPN's tunnel): the best
    // default route through a gateway, which carries the tunnel.
    std::optional<GatewayIdentity> GatewayBehindTunnel();
    Result<void> WriteGatewayRow();
    void NoteGatewayEntry(const IpNetTable& table);

    IIpHelper& m_ipHelper;
    DebugSink m_debug;
    NetworkRecord m_record;
    std::optional<GatewayIdentity> m_gateway;
    bool m_gatewayRowFilled = false;
    std::optional<MIB_IPNETROW> m_gatewayEntry;  // from the last ARP snapshot
    std::optional<Error> m_routeError;           // why the last FindGateway found none
    IpNetTable m_listed;                         // the snapshot's rows that the list shows
    std::uint64_t m_listGeneration = 0;
};

}  // namespace wardlyn
