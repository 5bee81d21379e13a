#include "arp/protection_keeper.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "arp/address_text.h"
#include "platform/mac_maker.h"

namespace wardlyn {

namespace {

std::vector<std::string> MacTexts(const std::vector<MacAddress>& macs) {
    std::vector<std::string> texts;
    for (const MacAddress& mac : macs) texts.emplace_back(MacText(mac.data()).view());
    return texts;
}

std::string MacList(const std::vector<MacAddress>& macs) {
    std::string text;
    for (const std::string& mac : MacTexts(macs)) {
        if (!text.empty()) text += " ";
        text += mac;
    }
    return text;
}

}  // namespace

const char* StateName(ProtectionState state) {
    switch (state) {
        case ProtectionState::Unbound:
            return "unbound";
        case ProtectionState::Bound:
            return "bound";
        case ProtectionState::Contested:
            return "contested";
        case ProtectionState::Lifted:
            return "lifted";
        case ProtectionState::Conflict:
            return "conflict";
    }
    return "unknown";
}

ProtectionKeeper::ProtectionKeeper(GatewayGuard& guard, GatewayGuard::DebugSink debug,
                                   Notify notify, std::function<Clock::time_point()> now)
    : m_guard(guard),
      m_debug(std::move(debug)),
      m_nextHops(guard.IpHelper(), [this](const char* text) { Debug(text); }),
      m_notify(std::move(notify)),
      m_now(std::move(now)),
      m_makers([](const MacAddress& mac) { return MakerOf(mac); }),
      m_filter([this](const char* text) { Debug(text); }) {}

// Every way in that may change the pins ends with the kernel's rules in step.
class ProtectionKeeper::FilterFollows {
public:
    explicit FilterFollows(ProtectionKeeper& keeper) : m_keeper(keeper) {}
    ~FilterFollows() { m_keeper.FollowPinsInFilter(); }
    FilterFollows(const FilterFollows&) = delete;
    FilterFollows& operator=(const FilterFollows&) = delete;

private:
    ProtectionKeeper& m_keeper;
};

void ProtectionKeeper::FollowPinsInFilter() {
    std::vector<FilteredPin> pins;
    if (m_state != ProtectionState::Lifted) {
        // The gateway's rule outlives its entry while the link is down: the
        // kernel asks again the moment the link is back.
        if ((HoldsPin() || m_pinAwaitsLink) && m_guard.HasPinnedRow()) {
            const MIB_IPNETROW& row = m_guard.Record().m_GatewayRow;
            FilteredPin pin{.ifIndex = row.dwIndex, .address = row.dwAddr};
            std::memcpy(pin.mac.data(), row.bPhysAddr, pin.mac.size());
            pins.push_back(pin);
        }
        for (const MIB_IPNETROW& hop : m_nextHops.Pins()) {
            FilteredPin pin{.ifIndex = hop.dwIndex, .address = hop.dwAddr};
            std::memcpy(pin.mac.data(), hop.bPhysAddr, pin.mac.size());
            pins.push_back(pin);
        }
    }
    m_filter.Follow(std::move(pins));
}

void ProtectionKeeper::Debug(const std::string& text) const {
    if (m_debug) m_debug(text.c_str());
}

void ProtectionKeeper::Loud(const std::string& key, const std::string& text,
                            std::optional<ProtectionEventKind> kind,
                            std::vector<std::string> otherMacs) {
    if (!m_reports.Allow(key, m_now())) return;
    if (kind) {
        Emit(*kind, text, std::move(otherMacs));
    } else {
        Debug(text + "\n");
    }
    if (m_notify) m_notify(text);
}

void ProtectionKeeper::Emit(ProtectionEventKind kind, const std::string& text,
                            std::vector<std::string> otherMacs, PinnedPair previous) {
    bool written = false;
    if (m_events) {
        ProtectionEvent event;
        event.kind = kind;
        event.message = text;
        // Without a gateway the address is unknown, not "0.0.0.0".
        if (m_guard.GatewayIfIndex()) event.gatewayIp = m_guard.Record().m_strGatewayIP;
        // Only the current gateway's own pin is named with it: an earlier
        // gateway's MAC goes in the previous pair, never beside a new address.
        const MIB_IPNETROW& pin = m_guard.Record().m_GatewayRow;
        if (HoldsPin() && m_guard.HasPinnedRow() && pin.dwAddr == m_guard.GatewayAddress()) {
            event.gatewayMac = m_guard.PinnedMac();
            event.ifIndex = pin.dwIndex;
        }
        if (const auto ifIndex = m_guard.GatewayIfIndex()) event.ifIndex = *ifIndex;
        event.otherMacs = std::move(otherMacs);
        if (kind == ProtectionEventKind::IdentityConflict ||
            kind == ProtectionEventKind::Contested) {
            event.claimants = ClaimantReports();
        }
        event.previousGatewayIp = std::move(previous.ip);
        event.previousGatewayMac = std::move(previous.mac);
        written = m_events(event);
    }
    if (!written) Debug(text + "\n");
}

bool ProtectionKeeper::HoldsPin() const {
    const auto* contested = std::get_if<outcome::Contested>(&m_lastResult);
    return m_state == ProtectionState::Bound ||
           (m_state == ProtectionState::Contested && contested != nullptr && contested->pinKept) ||
           (m_state == ProtectionState::Conflict && m_conflictKeepsPin);
}

void ProtectionKeeper::EnterConflict(std::vector<ClaimantFacts> claimants, const std::string& why) {
    // Lifted by the user, nothing changes on its own until the user asks.
    if (m_state == ProtectionState::Lifted) return;
    // Asked while already in conflict, the pin held at its start is held still.
    m_conflictKeepsPin = HoldsPin();
    m_claimants = std::move(claimants);
    m_conflictWhy = why;
    SetState(ProtectionState::Conflict);
}

std::vector<ClaimantFacts> ProtectionKeeper::Claimants() const {
    if (m_state == ProtectionState::Conflict) return m_claimants;
    if (m_state != ProtectionState::Contested) return {};
    const std::string pinned = HoldsPin() ? m_guard.PinnedMac() : "";
    const std::uint32_t address = m_guard.GatewayAddress();
    std::vector<ClaimantFacts> claimants;
    for (const MacAddress& mac : ContendersOf(m_lastResult)) {
        ClaimantFacts facts{mac, KnownEvidence(address, mac) | Evidence::AnsweredWithOthers};
        if (!pinned.empty() && MacText(mac.data()).view() == pinned) {
            facts.evidence = facts.evidence | Evidence::Pinned;
        }
        claimants.push_back(facts);
    }
    return claimants;
}

std::uint32_t ProtectionKeeper::KnownEvidence(std::uint32_t address, const MacAddress& mac) const {
    if (m_knowledge == nullptr) return 0;
    std::uint32_t evidence = 0;
    if (m_knowledge->Declared(address) == mac) evidence = evidence | Evidence::Declared;
    if (const auto known = m_knowledge->Find(address, mac)) {
        switch (known->standing) {
            case Standing::Trusted:
                evidence = evidence | Evidence::Trusted;
                break;
            case Standing::Corroborated:
                evidence = evidence | Evidence::Corroborated;
                break;
            case Standing::Tentative:
                evidence = evidence | Evidence::Remembered;
                break;
        }
    }
    return evidence;
}

std::string ProtectionKeeper::ClaimantMaker(const MacAddress& mac) const {
    if (IsLocallyAdministered(mac) || !m_makers) return {};
    return m_makers(mac);
}

std::vector<ClaimantReport> ProtectionKeeper::ClaimantReports() const {
    std::vector<ClaimantReport> reports;
    for (const ClaimantFacts& claimant : Claimants()) {
        reports.push_back({MacText(claimant.mac.data()).str(), ClaimantMaker(claimant.mac),
                           EvidenceTokens(claimant.evidence)});
    }
    return reports;
}

std::string ProtectionKeeper::ClaimantsText(const std::vector<ClaimantFacts>& claimants) const {
    std::string text;
    for (std::size_t i = 0; i < claimants.size(); ++i) {
        const ClaimantFacts& claimant = claimants[i];
        if (i > 0) text += i + 1 == claimants.size() ? " and " : ", ";
        text += MacWithColons(MacText(claimant.mac.data()).view());
        std::string facts;
        for (const std::string& token : EvidenceTokens(claimant.evidence)) {
            facts += (facts.empty() ? "" : ", ") + token;
        }
        const std::string maker = ClaimantMaker(claimant.mac);
        const std::string origin = IsLocallyAdministered(claimant.mac) ? "locally administered"
                                   : maker.empty()                     ? ""
                                                                       : "maker " + maker;
        if (!origin.empty()) facts += (facts.empty() ? "" : "; ") + origin;
        if (!facts.empty()) text += " (" + facts + ")";
    }
    return text;
}

std::string ProtectionKeeper::Describe() const {
    const std::string& gateway = m_guard.Record().m_strGatewayIP;
    switch (m_state) {
        case ProtectionState::Bound: {
            return "bound: " + gateway + " pinned to " + m_guard.PinnedMac() +
                   (m_guard.PinIsAdministrators() ? " (the administrator's pin)" : "") +
                   NextHopsPinned();
        }
        case ProtectionState::Contested:
            return "contested: " + gateway + " is claimed by " +
                   MacList(ContendersOf(m_lastResult)) +
                   (HoldsPin() ? "; the pin of " + m_guard.PinnedMac() + " is kept"
                               : "; nothing pinned");
        case ProtectionState::Conflict:
            return "conflict: " + gateway + " is claimed by " + ClaimantsText(m_claimants) +
                   (m_conflictWhy.empty() ? "" : "; " + m_conflictWhy) +
                   "; a person must choose: wardlyn --trust " + gateway + "=MAC";
        case ProtectionState::Lifted:
            // A next hop's pin that the kernel would not give back is held still.
            return "lifted by the user" + NextHopsPinned();
        case ProtectionState::Unbound:
            break;
    }
    if (!m_guard.GatewayIfIndex()) return "unbound (no gateway)";
    if (m_resolution) return "unbound (asking the network for " + gateway + ")";
    std::string text = "unbound (" + std::string(OutcomeName(m_lastResult));
    if (const auto error = FailureOf(m_lastResult)) text += ": " + error->Describe();
    return text + ")" + NextHopsPinned();
}

std::string ProtectionKeeper::NextHopsPinned() const {
    std::string text;
    for (const MIB_IPNETROW& hop : m_nextHops.Pins()) {
        text += "; next hop " + Ipv4Text(hop.dwAddr).str() + " pinned to " +
                MacText(hop.bPhysAddr).str();
    }
    return text;
}

void ProtectionKeeper::SetState(ProtectionState state) {
    const ProtectionState before = m_state;
    m_state = state;
    if (state != ProtectionState::Conflict) {
        m_claimants.clear();
        m_conflictWhy.clear();
        m_conflictKeepsPin = false;
    }
    // A new pin's owner counts as heard: the silence is measured from here.
    if (state == ProtectionState::Bound && before != ProtectionState::Bound) {
        m_ownerLife.Reset(m_now());
        m_nextCorroboration = m_now() + kCorroborateEvery;
    }
    if (state == ProtectionState::Contested) {
        // Loud, but once a minute for the same contenders.
        const std::vector<MacAddress>& contenders = ContendersOf(m_lastResult);
        Loud("contested " + MacList(contenders), "Wardlyn: " + Describe(),
             ProtectionEventKind::Contested, MacTexts(contenders));
        return;
    }
    if (state == ProtectionState::Conflict) {
        // Loud, but once a minute for the same claimants.
        std::vector<MacAddress> claimants;
        for (const ClaimantFacts& claimant : m_claimants) claimants.push_back(claimant.mac);
        Loud("conflict " + MacList(claimants), "Wardlyn: " + Describe(),
             ProtectionEventKind::IdentityConflict, MacTexts(claimants));
        return;
    }
    bool changed = before != state || !m_stateReported;
    m_stateReported = true;
    // A new pair pinned is always told, also when the state stays bound.
    if (state == ProtectionState::Bound) {
        const std::string pair = m_guard.Record().m_strGatewayIP + " " + m_guard.PinnedMac();
        changed = changed || pair != m_reportedPin;
        m_reportedPin = pair;
    } else {
        m_reportedPin.clear();
    }
    if (!changed) return;
    if (state == ProtectionState::Lifted) {
        // The line is the guard's own "Unprotect your computer!": only the event goes.
        if (m_events) {
            ProtectionEvent event;
            event.kind = ProtectionEventKind::Lifted;
            // At the end an administrator's pin stays, and is said to.
            event.message = "Wardlyn: lifted: " + m_guard.Record().m_strGatewayIP +
                            (m_guard.PinIsAdministrators() && m_guard.GatewayPinned()
                                 ? ": the administrator's pin of " + m_guard.PinnedMac() + " stays"
                             : m_guard.HasPinnedRow() ? " is no longer pinned"
                                                      : " is not pinned");
            event.gatewayIp = m_guard.Record().m_strGatewayIP;
            event.ifIndex = m_guard.Record().m_GatewayRow.dwIndex;
            (void)m_events(event);
        }
        return;
    }
    // No gateway yet is the network not being up (at boot, a link down), not
    // a failure to protect.
    ProtectionEventKind kind = ProtectionEventKind::Unprotected;
    if (state == ProtectionState::Bound) {
        kind = ProtectionEventKind::Pinned;
    } else if (std::holds_alternative<outcome::NoGateway>(m_lastResult)) {
        kind = ProtectionEventKind::WaitingForNetwork;
    }
    Emit(kind, "Wardlyn: " + Describe());
}

// The entry read for the gateway of before never speaks for another: an
// administrator's pin of the old gateway is no pin of the new one.
void ProtectionKeeper::FindGateway() {
    const std::optional<GatewayIdentity> before = m_guard.Gateway();
    m_guard.FindGateway();
    if (m_guard.Gateway() && m_guard.Gateway() != before) (void)m_guard.RefreshArpList();
}

void ProtectionKeeper::TryProtect() {
    Verify(false);
}

ProtectionState ProtectionKeeper::Start() {
    const FilterFollows filterFollows(*this);
    m_guard.FindGateway();
    (void)m_guard.RefreshArpList();
    TryProtect();
    FollowOtherNextHops(true);
    return m_state;
}

void ProtectionKeeper::FollowOtherNextHops(bool mayAsk) {
    // Also while the gateway the kernel named is unbound: a silent router of
    // a multipath route must not leave the one that answers unprotected.
    if (m_state != ProtectionState::Lifted && m_guard.Gateway()) {
        m_nextHops.Follow(*m_guard.Gateway(), mayAsk);
    }
}

ProtectionState ProtectionKeeper::Protect() {
    const FilterFollows filterFollows(*this);
    CancelAsking();
    // The gateway may have moved while the protection was lifted.
    if (m_state == ProtectionState::Lifted) FindGateway();
    m_state = ProtectionState::Unbound;
    TryProtect();
    FollowOtherNextHops(true);
    return m_state;
}

LiftResult ProtectionKeeper::Lift() {
    CancelAsking();
    const bool gatewayPinned = m_guard.HasPinnedRow();
    const bool hopsPinned = !m_nextHops.Pins().empty();
    if (!gatewayPinned && !hopsPinned) {
        // The user's choice holds all the same: no question stays open and
        // nothing is pinned later on its own.
        SetState(ProtectionState::Lifted);
        m_filter.Remove();
        return lift::NothingPinned{};
    }
    if (gatewayPinned) {
        if (auto unpinned = m_guard.Unprotect(); !unpinned) {
            return lift::WriteFailed{Error{unpinned.error().kind, 0,
                                           "the gateway's pin could not be lifted and stays: " +
                                               unpinned.error().Describe()},
                                     false};
        }
    }
    const auto hopsLifted = m_nextHops.Lift();
    if (hopsPinned) (void)m_guard.RefreshArpList();
    SetState(ProtectionState::Lifted);
    m_filter.Remove();
    if (!hopsLifted) return lift::WriteFailed{hopsLifted.error(), true};
    return lift::Lifted{};
}

void ProtectionKeeper::Leave() {
    CancelAsking();
    const bool held = m_state != ProtectionState::Lifted;
    (void)m_guard.LeaveOwnPins();
    if (held) SetState(ProtectionState::Lifted);
    m_filter.Remove();
}

void ProtectionKeeper::Cleared() {
    // The kernel's entry held while everyone was asked went with the flush:
    // writing it back would undo the user's clear.
    m_resolution.reset();
    m_nextHops.Clear();
    SetState(ProtectionState::Lifted);
    m_filter.Remove();
}

bool ProtectionKeeper::RepinNow(const char* why, ProtectionEventKind kind) {
    const std::string& gateway = m_guard.Record().m_strGatewayIP;
    const auto repinned = m_guard.Repin();
    if (repinned) {
        m_lastRepinFailure.clear();
        ++(kind == ProtectionEventKind::LinkRepinned ? m_linkRepins : m_repins);
        // A local process fighting over the entry makes a re-pin a
        // millisecond: counted each time, told once a minute.
        if (m_reports.Allow(std::string("repin ") + why, m_now())) {
            Emit(kind, "The pinned entry of " + gateway + " " + why + "; pinned " +
                           m_guard.PinnedMac() + " again");
        }
        return true;
    }
    const std::string failure = repinned.error().Describe();
    // A link that is down refuses every try: said once until it changes.
    if (failure == m_lastRepinFailure) return false;
    m_lastRepinFailure = failure;
    Debug("The pinned entry of " + gateway + " " + why +
          " and could not be pinned again: " + failure + "\n");
    return false;
}

void ProtectionKeeper::EnsurePinned() {
    (void)m_guard.RefreshArpList();
    if (!m_guard.GatewayPinned()) RepinNow("was removed or changed");
}

void ProtectionKeeper::Tick() {
    const FilterFollows filterFollows(*this);
    (void)m_guard.RefreshArpList();
    if (m_state == ProtectionState::Lifted) {
        WatchAttacks();  // stops watching
        return;
    }
    if (HoldsPin() && !m_guard.GatewayPinned()) RepinNow("was removed or changed");
    // Unbound or contested: try again, without flushing unless an answer
    // comes alone. A gateway that does not answer costs seconds of waiting,
    // and an open contest costs the kernel's entry, so those tries thin out;
    // a change of the network tries at once. A question still open is left
    // to finish.
    const bool asking = m_resolution.has_value();
    // A conflict is a person's to settle: no answer of the network ends it.
    if (!asking && m_state != ProtectionState::Bound && m_state != ProtectionState::Conflict &&
        m_now() >= m_nextTry) {
        FollowNetwork(false);
    }
    FollowOtherNextHops(false);
    // The pins the PC sent through since the last tick, once for all owners.
    m_sentThrough = m_filter.AddressesSentThrough();
    m_nextHops.KeepOwnersInSight(m_sentThrough);
    WatchAttacks();
    ReportRefusedRedirects();
    if (!asking) KeepOwnerInSight();
    if (!asking && !m_resolution) CorroborateTentativePin();
}

void ProtectionKeeper::ReportRefusedRedirects() {
    for (const RedirectCount& count : m_filter.NewRefusedRedirects()) {
        m_redirectsRefused += count.packets;
        const std::string name =
            count.ifName.empty() ? "interface " + std::to_string(count.ifIndex) : count.ifName;
        m_redirectsUntold[name] += count.packets;
    }
    const auto now = m_now();
    for (auto& [name, untold] : m_redirectsUntold) {
        if (untold == 0 || !m_reports.Allow("redirects " + name, now)) continue;
        const std::string text = "Refused " + std::to_string(untold) + " ICMP redirect" +
                                 (untold == 1 ? "" : "s") + " on " + name;
        untold = 0;
        Emit(ProtectionEventKind::RedirectsRefused, text);
        if (m_notify) m_notify(text);
    }
}

void ProtectionKeeper::ContinueAsking() {
    const FilterFollows filterFollows(*this);
    if (!m_resolution) {
        // Only another next hop is asked for.
        m_nextHops.Continue();
        return;
    }
    const Purpose purpose = m_resolution->purpose;
    const std::optional<ProtectResult> result = AdvanceResolution();
    if (!result) return;
    Resolved(purpose, *result);
    FollowOtherNextHops(true);
    WatchAttacks();
}

void ProtectionKeeper::Resolved(Purpose purpose, const ProtectResult& result) {
    switch (purpose) {
        case Purpose::Verify:
            Verified(false, result);
            return;
        case Purpose::VerifyKnownPin:
            Verified(true, result);
            return;
        case Purpose::OwnerCheck:
            OwnerChecked(result);
            return;
        case Purpose::Corroborate:
            Corroborated(result);
            return;
    }
}

bool ProtectionKeeper::PinDeclared() const {
    if (m_guard.PinIsAdministrators()) return true;
    return m_knowledge != nullptr && m_knowledge->Declared(m_guard.Record().m_GatewayRow.dwAddr);
}

// The pinned MAC's owner is asked by unicast each tick, which nobody else on
// a switched link hears. Its silence alone moves nothing: a busy router
// drops ARP while it forwards, and an attacker can cause silence. Only when
// the owner is gone by OwnerLife's rules is the gateway asked by broadcast,
// and only a new MAC that answers alone takes the pin: the router was
// replaced. A declared MAC is never given up.
void ProtectionKeeper::KeepOwnerInSight() {
    // Also in a conflict that keeps the pin: a gone owner is not waited for
    // while a person makes up their mind.
    const bool held =
        m_state == ProtectionState::Bound || (m_state == ProtectionState::Conflict && HoldsPin());
    if (!held || m_watch == nullptr || !m_watch->Armed() || PinDeclared()) return;
    const auto now = m_now();
    HearOwner();
    if (m_ownerLife.Gone(now) && now >= m_nextOwnerCheck) {
        m_nextOwnerCheck = now + kOwnerCheckEvery;
        m_ownerBefore = m_guard.PinnedMac();
        const auto result = BeginResolution(Purpose::OwnerCheck);
        if (!result) return;
        OwnerChecked(*result);
        return;
    }
    bool probed = m_guard.ProbePin().has_value();
    if (m_ownerProbe != nullptr) {
        const MIB_IPNETROW& row = m_guard.Record().m_GatewayRow;
        MacAddress mac{};
        std::memcpy(mac.data(), row.bPhysAddr, mac.size());
        if (auto sent = m_ownerProbe->Send(row.dwIndex, row.dwAddr, mac); sent) {
            probed = true;
        } else if (m_reports.Allow("echo probe", now)) {
            Debug("Cannot ask the pinned MAC's owner by echo: " + sent.error().Describe() + "\n");
        }
    }
    if (probed) m_ownerLife.ProbeSent(now);
}

void ProtectionKeeper::HearOwner() {
    const auto now = m_now();
    if (m_ownerProbe != nullptr) {
        const auto answers = m_ownerProbe->Drain();
        if (answers && answers->replies > 0) {
            m_ownerLife.EchoAnswered(now);
        }
    }
    // Progress of the PC's own traffic through the pin, in the kernel's
    // word: an ARP frame never moves it on a permanent entry.
    const std::optional<MIB_IPNETROW>& entry = m_guard.GatewayEntry();
    if (m_guard.GatewayPinned() && entry && entry->confirmedAgoMs) {
        m_ownerLife.KernelConfirmed(now - std::chrono::milliseconds(*entry->confirmedAgoMs));
    }
    // The PC's own traffic through the pin, counted by our rule in the
    // kernel (the neighbour entry's "used" does not move on the fast path).
    const std::uint32_t gateway = m_guard.Record().m_GatewayRow.dwAddr;
    if (std::ranges::find(m_sentThrough, gateway) != m_sentThrough.end()) m_ownerLife.Used(now);
}

// The owner is gone and one new MAC answers alone: the PC follows it, as it
// would without the program, but who the gateway is now is a person's word.
void ProtectionKeeper::OwnerChecked(const ProtectResult& result) {
    const std::string before = m_ownerBefore;
    if (IsBound(result) && m_guard.PinnedMac() != before) {
        m_lastResult = result;
        m_ownerLife.Reset(m_now());
        const std::uint32_t address = m_guard.GatewayAddress();
        std::vector<ClaimantFacts> claimants{PinnedClaimant()};
        claimants.front().evidence = claimants.front().evidence | Evidence::AnsweredAlone;
        if (const auto old = ParseUnicastMac(before)) {
            claimants.push_back({*old, KnownEvidence(address, *old) | Evidence::Silent});
        }
        if (m_knowledge != nullptr) (void)m_knowledge->RivalSeen(address);
        m_reportedPin = m_guard.Record().m_strGatewayIP + " " + m_guard.PinnedMac();
        EnterConflict(std::move(claimants), "the gateway changed its MAC: " + before +
                                                " stopped answering the program's probes, and " +
                                                m_guard.PinnedMac() + " answers alone; pinned " +
                                                m_guard.PinnedMac());
        return;
    }
    if (IsBound(result)) m_ownerLife.ArpAnswered(m_now());
    // Anything else keeps the known pin.
    (void)m_guard.RefreshArpList();
    if (!m_guard.GatewayPinned()) RepinNow("was removed or changed");
}

bool ProtectionKeeper::PinVouched() const {
    if (m_guard.PinIsAdministrators() || m_knowledge == nullptr) return true;
    const MIB_IPNETROW& row = m_guard.Record().m_GatewayRow;
    MacAddress mac{};
    std::memcpy(mac.data(), row.bPhysAddr, mac.size());
    return m_knowledge->Vouches(row.dwAddr, mac);
}

ClaimantFacts ProtectionKeeper::PinnedClaimant() const {
    const MIB_IPNETROW& row = m_guard.Record().m_GatewayRow;
    ClaimantFacts pinned;
    std::memcpy(pinned.mac.data(), row.bPhysAddr, pinned.mac.size());
    pinned.evidence = KnownEvidence(row.dwAddr, pinned.mac) | Evidence::Pinned;
    if (m_ownerLife.Alive(m_now())) pinned.evidence = pinned.evidence | Evidence::AnswersProbes;
    return pinned;
}

void ProtectionKeeper::ConflictWithRivals(const std::vector<ClaimantFacts>& rivals,
                                          const std::string& why) {
    std::vector<ClaimantFacts> claimants = m_state == ProtectionState::Conflict
                                               ? m_claimants
                                               : std::vector<ClaimantFacts>{PinnedClaimant()};
    bool added = m_state != ProtectionState::Conflict;
    for (const ClaimantFacts& rival : rivals) {
        const auto known = std::find_if(claimants.begin(), claimants.end(),
                                        [&](const ClaimantFacts& c) { return c.mac == rival.mac; });
        if (known != claimants.end()) {
            known->evidence = known->evidence | rival.evidence;
            continue;
        }
        // A flood of ever-new MACs cannot grow the list.
        if (claimants.size() >= kMaxClaimants) continue;
        claimants.push_back(rival);
        added = true;
    }
    if (!added) {
        m_claimants = std::move(claimants);
        return;
    }
    if (m_knowledge != nullptr) (void)m_knowledge->RivalSeen(m_guard.GatewayAddress());
    EnterConflict(std::move(claimants), m_state == ProtectionState::Conflict ? m_conflictWhy : why);
}

void ProtectionKeeper::CorroborateTentativePin() {
    if (m_state != ProtectionState::Bound || m_knowledge == nullptr || PinVouched()) return;
    if (m_now() < m_nextCorroboration) return;
    m_nextCorroboration = m_now() + kCorroborateEvery;
    if (const auto result = BeginResolution(Purpose::Corroborate)) Corroborated(*result);
}

void ProtectionKeeper::Corroborated(const ProtectResult& result) {
    const std::uint32_t address = m_guard.GatewayAddress();
    std::visit(Overloaded{
                   [&](const outcome::Bound& bound) {
                       // A vouched contender settled it: that one is pinned now.
                       if (bound.settled.size() > 1) {
                           m_lastResult = result;
                           SetState(ProtectionState::Bound);
                           ReportSettledContest(bound);
                       }
                   },
                   [&](const outcome::OtherMac& other) {
                       ClaimantFacts rival{
                           other.mac, KnownEvidence(address, other.mac) | Evidence::AnsweredAlone};
                       ConflictWithRivals({rival},
                                          "the pinned MAC was learned from one lone "
                                          "answer and another MAC answers alone now");
                   },
                   [&](const outcome::Contested& contested) {
                       std::vector<ClaimantFacts> rivals;
                       const std::string pinned = m_guard.PinnedMac();
                       for (const MacAddress& mac : contested.contenders) {
                           if (MacText(mac.data()).view() == pinned) continue;
                           rivals.push_back(
                               {mac, KnownEvidence(address, mac) | Evidence::AnsweredWithOthers});
                       }
                       ConflictWithRivals(rivals,
                                          "the pinned MAC was learned from one lone "
                                          "answer and others answer beside it");
                   },
                   [](const outcome::NoAnswer&) {},
                   [](const outcome::NoGateway&) {},
                   [](const outcome::WriteFailed&) {},
               },
               result);
    (void)m_guard.RefreshArpList();
    if (HoldsPin() && !m_guard.GatewayPinned()) RepinNow("was removed or changed");
}

void ProtectionKeeper::WatchAttacks() {
    if (m_watch == nullptr) return;
    const bool inDoubt =
        m_state == ProtectionState::Contested || m_state == ProtectionState::Conflict;
    const bool openContest = inDoubt && !HoldsPin();
    if (!HoldsPin() && !openContest) {
        m_watch->Disarm();
        return;
    }
    // In an open contest nothing is pinned: every MAC that claims the
    // gateway is counted and named, the kernel's own resolution included.
    MIB_IPNETROW pin = m_guard.Record().m_GatewayRow;
    if (openContest) {
        pin = MIB_IPNETROW{};
        pin.dwAddr = m_guard.GatewayAddress();
        pin.dwIndex = m_guard.GatewayIfIndex().value_or(0);
    }
    const bool samePin = m_watch->Armed() && pin.dwIndex == m_watched.dwIndex &&
                         pin.dwAddr == m_watched.dwAddr &&
                         std::memcmp(pin.bPhysAddr, m_watched.bPhysAddr, 6) == 0;
    if (!samePin) {
        MacAddress mac{};
        std::memcpy(mac.data(), pin.bPhysAddr, mac.size());
        if (auto armed = m_watch->Arm(pin.dwIndex, pin.dwAddr, mac); !armed) {
            Loud("watch", "Cannot count forged answers: " + armed.error().Describe());
            return;
        }
        m_watched = pin;
        return;
    }
    auto seen = m_watch->Drain();
    if (seen && seen->repliesFromPin > 0) m_ownerLife.ArpAnswered(m_now());
    if (!seen || seen->total == 0) return;
    if (!openContest) m_ownerLife.RivalClaimed(m_now());
    // A pin that is not yet vouched is no identity to defend: a rival makes
    // it a conflict, and in a conflict nobody is blamed, who the gateway is
    // being a person's word.
    if (!openContest && (m_state == ProtectionState::Conflict || !PinVouched())) {
        std::vector<ClaimantFacts> rivals;
        const std::uint32_t address = m_guard.GatewayAddress();
        for (const auto& [mac, count] : seen->byMac) {
            rivals.push_back({mac, KnownEvidence(address, mac) | Evidence::Announced});
        }
        ConflictWithRivals(rivals, m_guard.PinnedMac() +
                                       " was pinned from a lone answer and is not yet "
                                       "corroborated");
        return;
    }
    if (m_state == ProtectionState::Conflict) return;
    // In an open contest the gateway's own answers are among them: none is
    // counted as forged until a pin says which MAC is the gateway's.
    if (!openContest) m_forgedTotal += seen->total;
    if (!openContest && !seen->byMac.empty()) {
        auto byCount = seen->byMac;
        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        m_lastAttackers.clear();
        for (const auto& [mac, count] : byCount) m_lastAttackers.push_back(mac);
    }
    const std::string gateway = m_guard.Record().m_strGatewayIP;
    const auto now = m_now();
    if (now - m_attackMinute >= std::chrono::minutes(1)) {
        m_attackMinute = now;
        m_attackLines = 0;
    }
    bool untold = false;
    for (const auto& [mac, count] : seen->byMac) {
        // The per-MAC counts are bounded: a flood of new MACs forgets the
        // old ones.
        if (m_attackers.size() >= 1024 && !m_attackers.contains(mac)) m_attackers.clear();
        const std::uint64_t fromIt = m_attackers[mac] += count;
        const std::string text = MacText(mac.data()).str();
        // One line per attacker a minute, and a few attackers a minute: a
        // flood of ever-new MACs is summed up instead.
        if (m_attackLines >= kAttackLinesPerMinute) {
            untold = true;
            continue;
        }
        if (!m_reports.Allow("attack " + text, now)) continue;
        ++m_attackLines;
        const std::string report =
            openContest
                ? "Contested: " + text + " claims to be " + gateway + " (" +
                      std::to_string(fromIt) + " answers read from it); nothing is pinned"
                : "Attack: " + text + " claims to be " + gateway + " (" + std::to_string(fromIt) +
                      " forged answers read from it, " + std::to_string(m_forgedTotal) +
                      " seen in all); the pin of " + m_guard.PinnedMac() + " holds";
        Emit(ProtectionEventKind::ForgedAnswers, report, {text});
        if (m_notify) m_notify(report);
    }
    if (untold) {
        Loud("attack summary",
             std::string(openContest ? "Contested: " : "Attack: ") +
                 std::to_string(m_attackers.size()) + " MACs claim to be " + gateway + "; " +
                 (openContest
                      ? std::string("nothing is pinned")
                      : std::to_string(m_forgedTotal) + " forged answers seen in all; the pin of " +
                            m_guard.PinnedMac() + " holds"),
             ProtectionEventKind::ForgedAnswers);
    }
}

bool ProtectionKeeper::IsOurPin(const NetworkEvent& event) const {
    const MIB_IPNETROW& row = m_guard.Record().m_GatewayRow;
    return event.kind == NetworkEvent::Kind::Neighbour && event.type == MIB_IPNET_TYPE_STATIC &&
           std::memcmp(event.mac.data(), row.bPhysAddr, event.mac.size()) == 0;
}

void ProtectionKeeper::OnEvents(std::span<const NetworkEvent> events) {
    const FilterFollows filterFollows(*this);
    if (m_state == ProtectionState::Lifted) return;
    const std::optional<std::uint32_t> gatewayIf = m_guard.GatewayIfIndex();
    const std::uint32_t pinnedAddr = m_guard.Record().m_GatewayRow.dwAddr;
    std::optional<NetworkEvent> gatewayEntry;  // the last word on the pinned entry
    bool networkChanged = false;
    bool linkCameBack = false;
    bool otherHopTouched = false;
    for (const NetworkEvent& event : events) {
        switch (event.kind) {
            case NetworkEvent::Kind::Neighbour:
            case NetworkEvent::Kind::NeighbourGone:
                if (gatewayIf && event.ifIndex == *gatewayIf && event.address == pinnedAddr) {
                    gatewayEntry = event;
                }
                if (m_nextHops.IsPinnedHop(event.ifIndex, event.address)) otherHopTouched = true;
                break;
            case NetworkEvent::Kind::Link: {
                const auto known = m_linkUp.find(event.ifIndex);
                const bool wasUp = known != m_linkUp.end() && known->second;
                if (known == m_linkUp.end() || wasUp != event.up) networkChanged = true;
                if (event.up && known != m_linkUp.end() && !wasUp && gatewayIf &&
                    event.ifIndex == *gatewayIf) {
                    linkCameBack = true;
                }
                m_linkUp[event.ifIndex] = event.up;
                break;
            }
            case NetworkEvent::Kind::LinkGone:
                m_linkUp.erase(event.ifIndex);
                networkChanged = true;
                break;
            case NetworkEvent::Kind::Address:
            case NetworkEvent::Kind::Route:
                networkChanged = true;
                break;
            case NetworkEvent::Kind::Lost:
                networkChanged = true;
                if (HoldsPin()) EnsurePinned();
                break;
        }
    }
    // Protection first: a lost pin is written back before anything else.
    if (gatewayEntry && HoldsPin() && !IsOurPin(*gatewayEntry)) {
        RepinNow(gatewayEntry->kind == NetworkEvent::Kind::NeighbourGone ? "was removed"
                                                                         : "was changed");
    }
    if (networkChanged) FollowNetwork(linkCameBack);
    // The other next hops' pins: written back at once; a change of the
    // routes may bring or take hops.
    if (networkChanged || otherHopTouched) FollowOtherNextHops(networkChanged);
}

void ProtectionKeeper::FollowNetwork(bool linkCameBack) {
    // What is asked now may be about a gateway of before.
    CancelAsking();
    const bool hadPin = m_guard.HasPinnedRow();
    const MIB_IPNETROW pinned = m_guard.Record().m_GatewayRow;
    const bool keepPin = HoldsPin() || m_pinAwaitsLink;
    FindGateway();
    const std::optional<std::uint32_t> gatewayIf = m_guard.GatewayIfIndex();
    if (!gatewayIf) {
        // The route went with the link: the pin's row is kept for its return.
        if (m_state != ProtectionState::Unbound) {
            m_pinAwaitsLink = HoldsPin();
            m_pinnedOnLink = 0;
            m_lastResult = outcome::NoGateway{};
            SetState(ProtectionState::Unbound);
        }
        if (!m_pinAwaitsLink) return;
        const auto written = m_guard.RepinWhereReachable();
        if (written && *written != m_pinnedOnLink) {
            m_pinnedOnLink = *written;
            ++m_linkRepins;
            Emit(ProtectionEventKind::LinkRepinned,
                 "The gateway " + Ipv4Text(pinned.dwAddr).str() +
                     " is on a link again before its route: pinned " + m_guard.PinnedMac() +
                     " there at once");
        }
        return;
    }

    if (hadPin && pinned.dwAddr == m_guard.GatewayAddress()) {
        const bool moved = pinned.dwIndex != *gatewayIf;
        if (!keepPin) {
            TryProtect();
            return;
        }
        (void)m_guard.RefreshArpList();
        if (m_state == ProtectionState::Bound && !moved && !linkCameBack) {
            if (!m_guard.GatewayPinned()) RepinNow("was removed or changed");
            return;
        }
        // A link came back or the adapter returned with a new index: the
        // known pin goes back at once, then a fresh resolution checks it. A
        // write the kernel refused in this moment leaves it the pin to keep:
        // the tick writes it again, and one lone answer does not replace it.
        if (!m_guard.GatewayPinned() || moved) {
            (void)RepinNow(moved ? "moved to a new interface" : "was lost with the link",
                           ProtectionEventKind::LinkRepinned);
        }
        Verify(true);
        return;
    }

    if (hadPin && keepPin) {
        // Another gateway: the old one's pin is lifted as 取消保护 does; an
        // administrator's pin stays theirs.
        const bool ours = pinned.bProtocol == kOwnEntryProtocol;
        Emit(ProtectionEventKind::GatewayChanged,
             "The default gateway is now " + m_guard.Record().m_strGatewayIP +
                 (ours ? "; lifting the pin of " : "; leaving the administrator's pin of ") +
                 Ipv4Text(pinned.dwAddr).str(),
             {}, {Ipv4Text(pinned.dwAddr).str(), MacText(pinned.bPhysAddr).str()});
        if (ours) (void)m_guard.UnprotectRow(pinned);
        // No pin is held until the new gateway's: the old one's entry is
        // not defended while the new one is asked. Told when that ends,
        // whatever it ends in.
        m_state = ProtectionState::Unbound;
        m_stateReported = false;
    }
    m_pinAwaitsLink = false;
    TryProtect();
}

void ProtectionKeeper::Verify(bool knownPin) {
    m_pinAwaitsLink = false;
    // The known pin stands, and is defended, while the network is asked. A
    // contest that keeps it holds it already: asked again, nothing new is
    // pinned, and nothing is said to be.
    if (knownPin && !HoldsPin()) SetState(ProtectionState::Bound);
    // A known pin put back after a link bounce is not replaced by one lone
    // answer: an attacker answers at once, a gateway may not yet.
    const Purpose purpose = knownPin ? Purpose::VerifyKnownPin : Purpose::Verify;
    if (const auto result = BeginResolution(purpose)) Resolved(purpose, *result);
}

void ProtectionKeeper::Verified(bool knownPin, const ProtectResult& result) {
    if (knownPin && KeepsKnownPin(result)) {
        SetState(ProtectionState::Bound);
        return;
    }
    m_lastResult = result;
    PaceNextTry(result);
    std::visit(Overloaded{
                   [&](const outcome::Bound& bound) {
                       SetState(ProtectionState::Bound);
                       if (bound.settled.size() > 1) ReportSettledContest(bound);
                       if (!m_pendingConflict.empty()) {
                           std::vector<ClaimantFacts> claimants{PinnedClaimant()};
                           claimants.front().evidence =
                               claimants.front().evidence | Evidence::AnsweredAlone;
                           claimants.insert(claimants.end(), m_pendingConflict.begin(),
                                            m_pendingConflict.end());
                           m_pendingConflict.clear();
                           EnterConflict(std::move(claimants),
                                         "the known MAC did not answer, and another answers alone");
                       }
                   },
                   [&](const outcome::Contested&) {
                       ++m_contests;
                       SetState(ProtectionState::Contested);
                   },
                   [&](const outcome::NoAnswer&) { SetState(ProtectionState::Unbound); },
                   [&](const outcome::NoGateway&) { SetState(ProtectionState::Unbound); },
                   [&](const outcome::WriteFailed&) { SetState(ProtectionState::Unbound); },
                   [&](const outcome::OtherMac&) { SetState(ProtectionState::Unbound); },
               },
               result);
}

bool ProtectionKeeper::KeepsKnownPin(const ProtectResult& result) {
    return std::visit(
        Overloaded{
            // No answer (yet), or a write refused in this moment: the pin
            // was right before and stays.
            [](const outcome::NoAnswer&) { return true; },
            [](const outcome::WriteFailed&) { return true; },
            // One lone answer of another MAC does not replace it: an
            // attacker answers at once, a gateway may not yet.
            [&](const outcome::OtherMac& other) {
                const std::vector<MacAddress> others{other.mac};
                Loud("other " + MacList(others),
                     "Wardlyn: after the link came back " + m_guard.Record().m_strGatewayIP +
                         " was answered by " + MacList(others) + " alone, not by the pinned " +
                         m_guard.PinnedMac() + "; the pin stays while its owner is there",
                     ProtectionEventKind::Contested, MacTexts(others));
                return true;
            },
            [](const outcome::Bound&) { return false; },
            [](const outcome::Contested&) { return false; },
            [](const outcome::NoGateway&) { return false; },
        },
        result);
}

void ProtectionKeeper::PaceNextTry(const ProtectResult& result) {
    // A silent gateway costs seconds of waiting, a contest the attacker's
    // answer invited by each round, also while an earlier pin is kept:
    // those tries thin out. Anything else tries on the tick.
    struct Pace {
        Clock::duration first{};
        Clock::duration longest{};
    };
    const Pace pace = std::visit(Overloaded{
                                     [](const outcome::NoAnswer&) {
                                         return Pace{kFirstRetry, kLongestRetry};
                                     },
                                     [](const outcome::Contested&) {
                                         return Pace{kFirstContestRetry, kLongestContestRetry};
                                     },
                                     [](const outcome::Bound&) { return Pace{}; },
                                     [](const outcome::NoGateway&) { return Pace{}; },
                                     [](const outcome::WriteFailed&) { return Pace{}; },
                                     [](const outcome::OtherMac&) { return Pace{}; },
                                 },
                                 result);
    if (pace.first == Clock::duration{}) {
        m_tryDelay = {};
        m_nextTry = {};
        return;
    }
    m_tryDelay = std::min(std::max(2 * m_tryDelay, pace.first), pace.longest);
    m_nextTry = m_now() + m_tryDelay;
}

// What is known settled a contest: the others are taken for attackers, and
// said to be, loudly.
void ProtectionKeeper::ReportSettledContest(const outcome::Bound& bound) {
    const std::string pinned = m_guard.PinnedMac();
    std::vector<MacAddress> others;
    for (const MacAddress& mac : bound.settled) {
        if (MacText(mac.data()).str() != pinned) others.push_back(mac);
    }
    const char* known = bound.source == PinSource::Declared  ? "declared"
                        : bound.source == PinSource::Trusted ? "trusted"
                                                             : "remembered";
    Loud("settled " + MacList(others),
         "Attack: " + MacList(others) + " claims to be " + m_guard.Record().m_strGatewayIP +
             " as well; pinned the " + known + " " + pinned,
         ProtectionEventKind::ForgedAnswers, MacTexts(others));
}

}  // namespace wardlyn
