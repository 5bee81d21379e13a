// A person's word on the gateway's MAC: trusting one settles what the
// network could not (a contest, a changed identity), and is pinned at once.

#include "arp/address_text.h"
#include "arp/protection_keeper.h"

namespace wardlyn {

namespace {

std::string Pair(std::uint32_t address, const MacAddress& mac) {
    return Ipv4Text(address).str() + " " + MacText(mac.data()).str();
}

}  // namespace

Result<void> ProtectionKeeper::Trust(std::uint32_t address, const MacAddress& mac) {
    if (m_knowledge == nullptr) {
        return Fail(ErrorKind::Unsupported, "trust: this program keeps no gateway knowledge");
    }
    Result<void> kept = m_knowledge->Trust(address, mac);
    if (!kept && kept.error().kind != ErrorKind::System) return kept;  // not recorded at all
    const bool isGateway = m_guard.Gateway() && m_guard.GatewayAddress() == address;
    // A protection the user lifted stays lifted: the word is kept for later.
    if (!isGateway || m_state == ProtectionState::Lifted) {
        Emit(ProtectionEventKind::Settled,
             "Wardlyn: settled: a person trusts " + Pair(address, mac));
        return kept;
    }
    CancelAsking();
    const std::string before = m_guard.HasPinnedRow() ? m_guard.PinnedMac() : std::string();
    const std::string beforeIp = m_guard.HasPinnedRow()
                                     ? Ipv4Text(m_guard.Record().m_GatewayRow.dwAddr).str()
                                     : std::string();
    ProtectResult pinned = PinMac(mac, PinSource::Trusted);
    if (const auto* failed = std::get_if<outcome::WriteFailed>(&pinned)) {
        return Fail(failed->error);
    }
    m_lastResult = std::move(pinned);
    m_state = ProtectionState::Bound;
    m_ownerLife.Reset(m_now());
    m_stateReported = true;
    m_reportedPin = m_guard.Record().m_strGatewayIP + " " + m_guard.PinnedMac();
    const bool replaced = !before.empty() && before != m_guard.PinnedMac();
    Emit(ProtectionEventKind::Settled,
         "Wardlyn: settled: a person trusts " + Pair(address, mac) + "; pinned " +
             m_guard.PinnedMac() + (replaced ? " (was " + before + ")" : ""),
         {}, replaced ? PinnedPair{beforeIp, before} : PinnedPair{});
    WatchAttacks();
    FollowPinsInFilter();  // the kernel's ARP rule follows the new pin
    return kept;
}

Result<void> ProtectionKeeper::Forget(std::uint32_t address, const MacAddress& mac) {
    if (m_knowledge == nullptr) {
        return Fail(ErrorKind::Unsupported, "forget: this program keeps no gateway knowledge");
    }
    Result<void> forgotten = m_knowledge->Forget(address, mac);
    if (!forgotten && forgotten.error().kind == ErrorKind::NotFound) return forgotten;
    Emit(ProtectionEventKind::Settled, "Wardlyn: settled: a person forgot " + Pair(address, mac));
    return forgotten;
}

}  // namespace wardlyn
