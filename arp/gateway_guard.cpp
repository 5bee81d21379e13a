#include "arp/gateway_guard.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "arp/own_pins.h"
#include "platform/debug_output.h"

namespace wardlyn {

namespace {

// An address outside every private and documentation range: the route to
// it is the route to the Internet. Only looked up, never sent to.
const std::uint32_t kOutsideAddress = htonl(0x08080808);  // 8.8.8.8

constexpr const char* kResolveFailedText = "保护网关失败, 无法获取正确的MAC地址!\n";
constexpr const char* kNoArpTableText = "获取ARP表失败!\n";

// Unprotect and Repin without a binding: there is no row to write.
const Error kNothingPinned{ErrorKind::InvalidArgument, 0, "no gateway was ever pinned"};
// A route to the outside without a next hop: no gateway to ask for.
const Error kNoGateway{ErrorKind::NoRoute, 0, "no default gateway"};

// Interface indexes start at 1; 0 means "no interface known yet". A flush of
// interface 0 would reach every interface, so it is never sent.
constexpr std::uint32_t kNoInterface = 0;

}  // namespace

const char* OutcomeName(const ProtectResult& result) {
    return std::visit(Overloaded{
                          [](const outcome::Bound&) { return "bound"; },
                          [](const outcome::Contested&) { return "contested"; },
                          [](const outcome::NoAnswer&) { return "no answer"; },
                          [](const outcome::NoGateway&) { return "no gateway"; },
                          [](const outcome::WriteFailed&) { return "write failed"; },
                          [](const outcome::OtherMac&) { return "another MAC answered"; },
                      },
                      result);
}

std::optional<Error> FailureOf(const ProtectResult& result) {
    using Failure = std::optional<Error>;
    return std::visit(Overloaded{
                          [](const outcome::NoAnswer& failed) { return Failure(failed.error); },
                          [](const outcome::NoGateway& failed) { return failed.error; },
                          [](const outcome::WriteFailed& failed) { return Failure(failed.error); },
                          [](const outcome::Bound&) { return Failure(); },
                          [](const outcome::Contested&) { return Failure(); },
                          [](const outcome::OtherMac&) { return Failure(); },
                      },
                      result);
}

const std::vector<MacAddress>& ContendersOf(const ProtectResult& result) {
    static const std::vector<MacAddress> kNone;
    if (const auto* contested = std::get_if<outcome::Contested>(&result)) {
        return contested->contenders;
    }
    if (const auto* bound = std::get_if<outcome::Bound>(&result)) return bound->settled;
    return kNone;
}

GatewayGuard::GatewayGuard(IIpHelper& ipHelper, DebugSink debug)
    : m_ipHelper(ipHelper),
      m_debug(debug ? std::move(debug) : DebugSink(OutputDebugStringA)),
      m_nextHops(ipHelper, m_debug) {}

void GatewayGuard::FollowOtherNextHops(bool mayAsk) {
    if (!m_gateway) return;
    m_nextHops.Follow(*m_gateway, mayAsk);
}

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

bool GatewayGuard::AdoptPinFound(const std::vector<MacAddress>& contenders) {
    // A restart finds the pin that an earlier run wrote. When its MAC is one
    // of the contenders it is the pin to keep, and to defend like our own.
    (void)RefreshArpList();
    if (!m_gatewayEntry || m_gatewayEntry->dwType != MIB_IPNET_TYPE_STATIC) return false;
    MacAddress found{};
    std::memcpy(found.data(), m_gatewayEntry->bPhysAddr, found.size());
    if (std::find(contenders.begin(), contenders.end(), found) == contenders.end()) return false;
    m_record.m_GatewayRow = *m_gatewayEntry;
    m_gatewayRowFilled = true;
    return true;
}

ProtectResult GatewayGuard::Contested(const std::optional<MIB_IPNETROW>& kernelEntryBefore,
                                      bool held) {
    std::vector<MacAddress> contenders{m_lastReply.mac};
    contenders.insert(contenders.end(), m_lastReply.otherMacs.begin(), m_lastReply.otherMacs.end());
    // What is known settles it: the declared MAC, or the one of them that
    // answered alone on an earlier run.
    if (m_knowledge != nullptr) {
        if (const auto known = m_knowledge->KnownAmong(GatewayAddress(), contenders)) {
            const bool declared = m_knowledge->Declared(GatewayAddress()).has_value();
            ProtectResult pinned = Pin(*known, PinInterface(*m_gateway, m_lastReply),
                                       declared ? PinSource::Declared : PinSource::Remembered);
            if (auto* bound = std::get_if<outcome::Bound>(&pinned)) {
                Debug("Protect your computer!\n");
                bound->settled = std::move(contenders);
            }
            return pinned;
        }
    }
    // A pin of one of the contenders stays; anything else new is refused.
    const MIB_IPNETROW& row = m_record.m_GatewayRow;
    MacAddress pinned{};
    std::memcpy(pinned.data(), row.bPhysAddr, pinned.size());
    bool keepPin = m_gatewayRowFilled && row.dwAddr == GatewayAddress() &&
                   std::find(contenders.begin(), contenders.end(), pinned) != contenders.end();
    // The entry held while asking is the kernel's own, not a pin found.
    if (!keepPin && !held && AdoptPinFound(contenders)) keepPin = true;
    if (keepPin) {
        (void)RefreshArpList();
        if (!GatewayPinned()) (void)Repin();
    } else if (!held) {
        PutBackKernelEntry(kernelEntryBefore);
    }
    return outcome::Contested{std::move(contenders), keepPin};
}

void GatewayGuard::PutBackKernelEntry(const std::optional<MIB_IPNETROW>& before) {
    // Every contender heard the requests, and the kernel may have taken the
    // last answer for its own entry: without a pin, the entry goes back to
    // what the kernel had learned on its own, so asking is never worse than
    // not asking.
    (void)RefreshArpList();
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

ProtectResult GatewayGuard::Pin(const MacAddress& mac, std::uint32_t ifIndex, PinSource source) {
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
    if (auto written = WriteGatewayRow(); !written) return outcome::WriteFailed{written.error()};
    (void)RefreshArpList();
    return outcome::Bound{source, {}};
}

std::optional<ProtectResult> GatewayGuard::PinDeclaredMac() {
    if (!m_gateway || m_knowledge == nullptr) return std::nullopt;
    // The administrator's word: nobody is asked.
    const auto declared = m_knowledge->Declared(m_gateway->address);
    if (!declared) return std::nullopt;
    ProtectResult pinned = Pin(*declared, m_gateway->ifIndex, PinSource::Declared);
    if (IsBound(pinned)) Debug("Protect your computer!\n");
    return pinned;
}

bool GatewayGuard::AskRemembered(bool mayReplacePin) {
    if (!m_gateway || m_knowledge == nullptr) return false;
    // The remembered MACs are asked first, each alone by unicast, all in one
    // wait: nobody else hears those requests, so an attacker cannot race
    // them. When none answers, the broadcast follows (the PC may be on
    // another network with the same gateway address).
    const std::vector<MacAddress> known = m_knowledge->RememberedFor(m_gateway->address);
    if (known.empty()) return false;
    m_attempt = ProtectAttempt{ProtectAttempt::Stage::Remembered,
                               m_gateway->address,
                               mayReplacePin,
                               std::nullopt,
                               false,
                               m_ipHelper.BeginARP(m_gateway->address, known)};
    return true;
}

std::optional<ProtectResult> GatewayGuard::RememberedAnswered(const Result<ArpReply>& reply) {
    if (!reply || !m_knowledge->Remembers(m_gateway->address, reply->mac)) return std::nullopt;
    m_lastReply = *reply;
    ProtectResult pinned = Pin(reply->mac, PinInterface(*m_gateway, *reply), PinSource::Remembered);
    if (IsBound(pinned)) Debug("Protect your computer!\n");
    return pinned;
}

bool GatewayGuard::HoldKernelEntry(const std::optional<MIB_IPNETROW>& entry) {
    if (!entry || entry->dwType != MIB_IPNET_TYPE_DYNAMIC || entry->dwPhysAddrLen != 6) {
        return false;
    }
    MIB_IPNETROW held = *entry;
    held.dwType = MIB_IPNET_TYPE_STATIC;
    held.bProtocol = kOwnEntryProtocol;
    return m_ipHelper.SetIpNetEntry(held).has_value();
}

std::optional<ProtectResult> GatewayGuard::AdoptAdministratorsPin() {
    if (!m_gateway || !m_gatewayEntry || m_gatewayEntry->dwType != MIB_IPNET_TYPE_STATIC ||
        m_gatewayEntry->bProtocol == kOwnEntryProtocol || m_gatewayEntry->dwPhysAddrLen != 6) {
        return std::nullopt;
    }
    m_record.m_GatewayRow = *m_gatewayEntry;
    m_gatewayRowFilled = true;
    m_record.m_strGatewayMAC = PinnedMac();
    Debug("Protect your computer!\n");
    return outcome::Bound{PinSource::Administrator, {}};
}

ProtectResult GatewayGuard::Protect(bool mayReplacePin) {
    std::optional<ProtectResult> result = BeginProtect(mayReplacePin);
    while (!result) {
        const IArpQuestion* question = Question();
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(question->Deadline() - ArpClock::now());
        if (question->Fd() >= 0 && left.count() > 0) {
            pollfd entry{question->Fd(), POLLIN, 0};
            (void)poll(&entry, 1, static_cast<int>(left.count()));
        }
        result = ContinueProtect();
    }
    return *result;
}

std::optional<ProtectResult> GatewayGuard::BeginProtect(bool mayReplacePin) {
    CancelProtect();
    if (auto adopted = AdoptAdministratorsPin()) return *adopted;
    if (auto pinned = PinDeclaredMac()) return *pinned;
    if (!AskRemembered(mayReplacePin)) AskEveryone(mayReplacePin);
    return ContinueProtect();
}

void GatewayGuard::AskEveryone(bool mayReplacePin) {
    // Every host on the link hears a broadcast request, the attacker too, and
    // the kernel may take its answer for its own entry. While everyone is
    // asked, the entry the kernel learned on its own is held as it is; when
    // no pin follows, it is let go exactly as it was, so that asking is never
    // worse than not asking. From the last snapshot: every caller lists the
    // table before it asks.
    const std::optional<MIB_IPNETROW> before = m_gatewayEntry;
    const bool held = m_gateway && HoldKernelEntry(before);
    // Without a gateway there is nothing to ask for; why there is none the
    // route's lookup told, if it failed.
    std::unique_ptr<IArpQuestion> question =
        m_gateway ? m_ipHelper.BeginARP(m_gateway->address, {})
                  : std::make_unique<AnsweredQuestion>(Fail(m_routeError.value_or(kNoGateway)));
    m_attempt = ProtectAttempt{ProtectAttempt::Stage::Everyone,
                               GatewayAddress(),
                               mayReplacePin,
                               before,
                               held,
                               std::move(question)};
}

std::optional<ProtectResult> GatewayGuard::ContinueProtect() {
    while (m_attempt) {
        if (GatewayAddress() != m_attempt->address) {
            // The gateway changed under the question: its answers are moot.
            CancelProtect();
            return outcome::NoGateway{kNoGateway};
        }
        std::optional<Result<ArpReply>> reply = m_attempt->question->Advance();
        if (!reply) return std::nullopt;
        if (m_attempt->stage == ProtectAttempt::Stage::Remembered) {
            if (auto pinned = RememberedAnswered(*reply)) {
                m_attempt.reset();
                return pinned;
            }
            AskEveryone(m_attempt->mayReplacePin);
            continue;
        }
        ProtectAttempt attempt = std::move(*m_attempt);
        m_attempt.reset();
        ProtectResult result = EveryoneAnswered(std::move(*reply), attempt);
        if (attempt.held && !IsBound(result)) (void)m_ipHelper.SetIpNetEntry(*attempt.before);
        return result;
    }
    return std::nullopt;
}

void GatewayGuard::CancelProtect() {
    if (!m_attempt) return;
    // The kernel's own entry held while everyone was asked goes back as it was.
    if (m_attempt->held) (void)m_ipHelper.SetIpNetEntry(*m_attempt->before);
    m_attempt.reset();
}

ProtectResult GatewayGuard::EveryoneAnswered(Result<ArpReply> reply,
                                             const ProtectAttempt& attempt) {
    const bool samePin = m_gatewayRowFilled && m_record.m_GatewayRow.dwAddr == GatewayAddress();
    const std::string previousMac = samePin ? PinnedMac() : std::string();
    m_lastReply = ArpReply{};
    m_record.m_strGatewayMAC.clear();
    // Each of the three answers on its own path: nobody, several MACs, one alone.
    if (!reply) {
        Debug(kResolveFailedText);
        if (!m_gateway) return outcome::NoGateway{reply.error()};
        return outcome::NoAnswer{reply.error()};
    }
    m_lastReply = std::move(*reply);
    if (m_lastReply.Contested()) return Contested(attempt.before, attempt.held);
    const MacAddress resolved = m_lastReply.mac;
    const std::string mac = MacText(resolved.data()).str();
    m_record.m_strGatewayMAC = mac;
    if (!attempt.mayReplacePin && !previousMac.empty() && previousMac != mac) {
        m_record.m_strGatewayMAC = previousMac;
        return outcome::OtherMac{resolved};
    }
    ProtectResult result = Pin(resolved, PinInterface(*m_gateway, m_lastReply), PinSource::Answer);
    if (!IsBound(result)) return result;
    if (!previousMac.empty() && previousMac != mac) {
        Debug(("The gateway " + m_record.m_strGatewayIP + " now answers alone with " + mac +
               " (was " + previousMac + "): pinned the new MAC\n")
                  .c_str());
    }
    Debug("Protect your computer!\n");
    if (m_knowledge != nullptr) {
        if (const std::string failure = m_knowledge->Remember(m_gateway->address, resolved);
            !failure.empty()) {
            Debug(("Cannot remember the gateway's MAC: " + failure + "\n").c_str());
        }
    }
    return result;
}

Result<void> GatewayGuard::Unprotect() {
    // A row that was never filled is never written.
    if (!m_gatewayRowFilled) return Fail(kNothingPinned);
    m_nextHops.Lift();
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
    for (const MIB_IPNETROW& pin : m_nextHops.Pins()) (void)m_ipHelper.DeleteIpNetEntry(pin);
    m_nextHops.Forget();
    m_listed.clear();
    ++m_listGeneration;
    Debug("Clear your ARP table!\n");
    return {};
}

}  // namespace wardlyn
