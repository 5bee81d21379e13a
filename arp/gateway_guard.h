#pragma once

// The ARP protection logic, free of any UI: it finds the default gateway,
// rebuilds the rows of the ARP list, resolves the gateway's MAC and pins it
// in the neighbour table. The main dialog and the headless mode both own one
// and only show what it reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arp/arp_list_row.h"
#include "arp/gateway_identity.h"
#include "arp/gateway_knowledge.h"
#include "arp/ip_helper.h"
#include "arp/next_hop_pins.h"

namespace wardlyn {

// What the ARP operations share between calls. Nothing of it is saved: every
// start builds it again.
struct NetworkRecord {
    // The interface whose local address the list rebuild looked up last.
    std::uint32_t m_dwIfIndex = 0;
    // The default gateway in dotted text; "0.0.0.0" when there is none.
    std::string m_strGatewayIP;
    // The gateway's MAC from the last resolution, empty when it failed.
    std::string m_strGatewayMAC;
    // The gateway's row as last written to the table.
    MIB_IPNETROW m_GatewayRow{};
};

// Where a pinned MAC came from.
enum class PinSource {
    Answer,      // it answered alone
    Declared,    // the administrator declared it; nobody was asked
    Remembered,  // it answered alone on an earlier run and settled a contest
    // An administrator's own permanent entry for the gateway was found: it
    // stays as it is, is defended, and is left in place at the end.
    Administrator,
};

// How an attempt to pin the gateway ended: one case each, with what that
// case knows. Callers take them apart with std::visit and Overloaded, so a
// case that a caller forgets does not compile.
namespace outcome {

// A MAC is pinned.
struct Bound {
    PinSource source = PinSource::Answer;
    // Every MAC that claimed the gateway when what is known settled a
    // contest; empty when the MAC answered alone or nobody was asked.
    std::vector<MacAddress> settled;
};
// Several MACs claim the gateway: nothing new is pinned.
struct Contested {
    std::vector<MacAddress> contenders;
    bool pinKept = false;  // the earlier pin of one of the contenders stays
};
// Nobody answered, or the request could not be sent.
struct NoAnswer {
    Error error;
};
// No default gateway to protect; why, when the route's lookup failed.
struct NoGateway {
    std::optional<Error> error;
};
// Resolved, but the kernel refused the entry twice.
struct WriteFailed {
    Error error;
};
// A lone MAC other than the known pin answered: nothing written.
struct OtherMac {
    MacAddress mac{};
};

}  // namespace outcome

using ProtectResult = std::variant<outcome::Bound, outcome::Contested, outcome::NoAnswer,
                                   outcome::NoGateway, outcome::WriteFailed, outcome::OtherMac>;

// A visitor of one lambda per case.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

inline bool IsBound(const ProtectResult& result) {
    return std::holds_alternative<outcome::Bound>(result);
}
// A short English name of an outcome for log lines: "bound", "contested"...
const char* OutcomeName(const ProtectResult& result);
// Why it did not bind, when a failure says so.
std::optional<Error> FailureOf(const ProtectResult& result);
// The MACs that claimed the gateway together: of an open contest, or of
// one that what is known settled. Empty otherwise.
const std::vector<MacAddress>& ContendersOf(const ProtectResult& result);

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

    // An administrator's own pin of the gateway is adopted as it is, and a
    // declared MAC is pinned, without asking anyone. Otherwise the gateway
    // is resolved first; only an uncontested answer, or a contest that one
    // known MAC settles, flushes the gateway's interface's learned entries
    // and pins the MAC, then the rows are rebuilt. A contested or failed
    // resolution changes nothing in the table, so a good pin survives an
    // attack on a re-protect; a kept pin of one of the contending MACs is
    // written back if it went missing; and when no pin holds the entry, the
    // kernel's own entry is put back as it was before the requests, so that
    // asking never leaves an attacker's answer in it. With mayReplacePin
    // false, a lone answer of another MAC than the known pin is not pinned
    // (OtherMac). A MAC pinned from a lone answer is remembered. Waits for
    // the answers: see BeginProtect for a loop that must not wait.
    ProtectResult Protect(bool mayReplacePin = true);

    // Protect without waiting: the result when it is known at once (nobody
    // had to be asked, or the answers were there), none while the network
    // is asked. The caller's loop then watches Question() and calls
    // ContinueProtect until it gives the result. Begun again, or after
    // CancelProtect, an attempt that still asks is dropped.
    std::optional<ProtectResult> BeginProtect(bool mayReplacePin = true);
    std::optional<ProtectResult> ContinueProtect();
    // The question of the attempt that asks, none when none does.
    const IArpQuestion* Question() const { return m_attempt ? m_attempt->question.get() : nullptr; }
    // Drops the attempt that asks (the network changed, the user acted): the
    // kernel's entry held meanwhile goes back as it was.
    void CancelProtect();

    // Declared and remembered MACs; none: nothing is known. Must outlive
    // the guard.
    void SetKnowledge(GatewayKnowledge* knowledge) {
        m_knowledge = knowledge;
        m_nextHops.SetKnowledge(knowledge);
    }

    // The other next hops of the default traffic (multipath, equal metrics)
    // follow the routes of now: see NextHopPins::Follow. Nothing without a
    // gateway.
    void FollowOtherNextHops(bool mayAsk);
    // The question open for another next hop, and its answers taken: see
    // NextHopPins::Question.
    const IArpQuestion* NextHopQuestion() const { return m_nextHops.Question(); }
    void ContinueNextHops() { m_nextHops.Continue(); }
    const std::vector<MIB_IPNETROW>& OtherNextHopPins() const { return m_nextHops.Pins(); }
    bool IsOtherNextHopPin(std::uint32_t ifIndex, std::uint32_t address) const {
        return m_nextHops.IsPinnedHop(ifIndex, address);
    }
    const GatewayKnowledge* Knowledge() const { return m_knowledge; }

    // Writes the gateway's last row back as a dynamic entry, and lifts the
    // other next hops' pins, then rebuilds the rows. A failure, and nothing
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
    // dwType of the gateway's entry in the last ARP snapshot, 0 when absent.
    std::uint32_t GatewayEntryType() const { return m_gatewayEntry ? m_gatewayEntry->dwType : 0; }

private:
    void Debug(const char* text) const;
    // The route to the outside has no next hop (a VPN's tunnel): the best
    // default route through a gateway, which carries the tunnel.
    std::optional<GatewayIdentity> GatewayBehindTunnel();
    // One attempt to pin the gateway while it waits for the network.
    struct ProtectAttempt {
        enum class Stage { Remembered, Everyone } stage;
        std::uint32_t address;  // the gateway asked for
        bool mayReplacePin;
        std::optional<MIB_IPNETROW> before;  // the kernel's entry before asking everyone
        bool held;                           // and held as permanent meanwhile
        std::unique_ptr<IArpQuestion> question;
    };
    Result<void> WriteGatewayRow();
    bool AdoptPinFound(const std::vector<MacAddress>& contenders);
    // An administrator's permanent entry for the gateway is their word, like
    // a declared MAC: it is kept as it is, defended while we run, and left
    // in place when we end. Nobody is asked.
    std::optional<ProtectResult> AdoptAdministratorsPin();
    std::optional<ProtectResult> PinDeclaredMac();
    // Begins asking the remembered MACs by unicast; false when none is known.
    bool AskRemembered(bool mayReplacePin);
    // A remembered MAC that answered its unicast request is pinned; none
    // when none did.
    std::optional<ProtectResult> RememberedAnswered(const Result<ArpReply>& reply);
    // Writes the kernel's learned entry as permanent while everyone is asked.
    bool HoldKernelEntry(const std::optional<MIB_IPNETROW>& entry);
    void AskEveryone(bool mayReplacePin);
    ProtectResult EveryoneAnswered(Result<ArpReply> reply, const ProtectAttempt& attempt);
    ProtectResult Contested(const std::optional<MIB_IPNETROW>& kernelEntryBefore, bool held);
    ProtectResult Pin(const MacAddress& mac, std::uint32_t ifIndex, PinSource source);
    void PutBackKernelEntry(const std::optional<MIB_IPNETROW>& before);
    void NoteGatewayEntry(const IpNetTable& table);

    IIpHelper& m_ipHelper;
    DebugSink m_debug;
    GatewayKnowledge* m_knowledge = nullptr;
    NetworkRecord m_record;
    std::optional<GatewayIdentity> m_gateway;
    bool m_gatewayRowFilled = false;
    std::optional<MIB_IPNETROW> m_gatewayEntry;  // from the last ARP snapshot
    ArpReply m_lastReply;                        // of the last successful resolution
    std::optional<ProtectAttempt> m_attempt;     // the attempt that asks
    std::optional<Error> m_routeError;           // why the last FindGateway found none
    NextHopPins m_nextHops;
    IpNetTable m_listed;  // the snapshot's rows that the list shows
    std::uint64_t m_listGeneration = 0;
};

}  // namespace wardlyn
