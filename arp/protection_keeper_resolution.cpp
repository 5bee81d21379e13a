// The keeper's rules for one resolution of the gateway: whom to believe
// first, what settles a contest, and which pin stays. The guard does the
// asking and the writing; every choice is made here.

#include <algorithm>
#include <cstring>

#include "arp/address_text.h"
#include "arp/own_pins.h"
#include "arp/protection_keeper.h"

namespace wardlyn {

namespace {

constexpr const char* kResolveFailedText = "保护网关失败, 无法获取正确的MAC地址!\n";
constexpr const char* kProtectedText = "Protect your computer!\n";

// The gateway changed under the question: its answers are moot.
const Error kGatewayChanged{ErrorKind::NoRoute, 0, "no default gateway"};

MacAddress MacOf(const MIB_IPNETROW& row) {
    MacAddress mac{};
    std::memcpy(mac.data(), row.bPhysAddr, mac.size());
    return mac;
}

bool Among(const std::vector<MacAddress>& macs, const MacAddress& mac) {
    return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

}  // namespace

std::optional<ProtectResult> ProtectionKeeper::BeginResolution(Purpose purpose) {
    CancelAsking();
    m_pendingConflict.clear();
    // A tentative pin is asked about where rivals can hear it, and only
    // there: the pin holds the entry meanwhile.
    const bool corroborate = purpose == Purpose::Corroborate;
    if (!corroborate) {
        if (auto adopted = AdoptAdministratorsPin()) return adopted;
        if (auto declared = PinDeclaredMac()) return declared;
    }
    m_resolution.emplace();
    m_resolution->purpose = purpose;
    m_resolution->address = m_guard.GatewayAddress();
    if (corroborate || !AskRemembered()) AskEveryone();
    return AdvanceResolution();
}

std::optional<ProtectResult> ProtectionKeeper::AdvanceResolution() {
    while (m_resolution) {
        if (m_guard.GatewayAddress() != m_resolution->address) {
            CancelAsking();
            return outcome::NoGateway{kGatewayChanged};
        }
        std::optional<Result<ArpReply>> reply = m_resolution->question->Advance();
        if (!reply) return std::nullopt;
        if (m_resolution->stage == Resolution::Stage::Remembered) {
            if (auto pinned = RememberedAnswered(*reply)) {
                m_resolution.reset();
                return pinned;
            }
            AskEveryone();
            continue;
        }
        Resolution done = std::move(*m_resolution);
        m_resolution.reset();
        ProtectResult result = EveryoneAnswered(std::move(*reply), done);
        // The kernel's entry held while asking goes back as it was, unless a
        // pin now holds the entry: a new one, or a kept one.
        const auto* contested = std::get_if<outcome::Contested>(&result);
        const bool pinned = IsBound(result) || (contested != nullptr && contested->pinKept);
        if (done.held && !pinned) m_guard.WriteBack(*done.before);
        return result;
    }
    return std::nullopt;
}

void ProtectionKeeper::CancelAsking() {
    if (!m_resolution) return;
    // The kernel's own entry held while everyone was asked goes back as it was.
    if (m_resolution->held) m_guard.WriteBack(*m_resolution->before);
    m_resolution.reset();
}

// An administrator's permanent entry for the gateway is their word, like a
// declared MAC: it is kept as it is, defended while we run, and left in
// place when we end. Nobody is asked.
std::optional<ProtectResult> ProtectionKeeper::AdoptAdministratorsPin() {
    const std::optional<MIB_IPNETROW>& entry = m_guard.GatewayEntry();
    if (!m_guard.Gateway() || !entry || entry->dwType != MIB_IPNET_TYPE_STATIC ||
        entry->bProtocol == kOwnEntryProtocol || entry->dwPhysAddrLen != 6) {
        return std::nullopt;
    }
    (void)m_guard.AdoptGatewayEntry();
    Debug(kProtectedText);
    return outcome::Bound{PinSource::Administrator, {}};
}

// A declared MAC is the administrator's word too: nobody is asked.
std::optional<ProtectResult> ProtectionKeeper::PinDeclaredMac() {
    if (!m_guard.Gateway() || m_knowledge == nullptr) return std::nullopt;
    const auto declared = m_knowledge->Declared(m_guard.GatewayAddress());
    if (!declared) return std::nullopt;
    return PinMac(*declared, PinSource::Declared);
}

// The vouched MACs are asked first, each alone by unicast, all in one
// wait: nobody else hears those requests, so an attacker cannot race them.
// When none answers, the broadcast follows (the PC may be on another network
// with the same gateway address).
bool ProtectionKeeper::AskRemembered() {
    if (!m_guard.Gateway() || m_knowledge == nullptr) return false;
    const std::vector<MacAddress> known = m_knowledge->VouchedFor(m_guard.GatewayAddress());
    if (known.empty()) return false;
    m_resolution->stage = Resolution::Stage::Remembered;
    m_resolution->question = m_guard.AskGateway(known);
    return true;
}

// Every answer to the unicast round counts, not only the first: where the
// segment floods unicast (a hub, a switch whose table aged or was flooded)
// the attacker hears the request too and answers first. The one known MAC
// among them is pinned; any other that answered claimed the gateway beside
// it.
std::optional<ProtectResult> ProtectionKeeper::RememberedAnswered(const Result<ArpReply>& reply) {
    if (!reply) return std::nullopt;
    std::vector<MacAddress> answered{reply->mac};
    answered.insert(answered.end(), reply->otherMacs.begin(), reply->otherMacs.end());
    const std::uint32_t gateway = m_guard.GatewayAddress();
    std::optional<MacAddress> known;
    for (const MacAddress& mac : answered) {
        if (!m_knowledge->Vouches(gateway, mac)) continue;
        if (known) return std::nullopt;  // two known MACs answered: everyone is asked
        known = mac;
    }
    if (!known) return std::nullopt;
    ProtectResult pinned = PinMac(*known, PinSource::Remembered);
    if (auto* bound = std::get_if<outcome::Bound>(&pinned); bound && answered.size() > 1) {
        bound->settled = std::move(answered);
    }
    return pinned;
}

// Every host on the link hears a broadcast request, the attacker too, and the
// kernel may take its answer for its own entry. While everyone is asked, the
// entry the kernel learned on its own is held as it is; when no pin follows,
// it is let go exactly as it was, so that asking is never worse than not
// asking. From the last snapshot: every caller lists the table before it
// asks.
void ProtectionKeeper::AskEveryone() {
    m_resolution->stage = Resolution::Stage::Everyone;
    m_resolution->before = m_guard.GatewayEntry();
    m_resolution->held = m_guard.HoldKernelEntry(m_resolution->before);
    m_resolution->question = m_guard.AskGateway();
}

ProtectResult ProtectionKeeper::EveryoneAnswered(Result<ArpReply> reply,
                                                 const Resolution& resolution) {
    const MIB_IPNETROW& pin = m_guard.Record().m_GatewayRow;
    const bool samePin = m_guard.HasPinnedRow() && pin.dwAddr == m_guard.GatewayAddress();
    // Each of the three answers on its own path: nobody, several MACs, one alone.
    if (!reply) {
        Debug(kResolveFailedText);
        if (!m_guard.Gateway()) return outcome::NoGateway{reply.error()};
        return outcome::NoAnswer{reply.error()};
    }
    if (reply->Contested()) return SettleContest(*reply, resolution);
    const MacAddress resolved = reply->mac;
    const bool otherMac = samePin && MacOf(pin) != resolved;
    const std::string previousMac = m_guard.PinnedMac();
    if (otherMac && (resolution.purpose == Purpose::VerifyKnownPin ||
                     resolution.purpose == Purpose::Corroborate)) {
        return outcome::OtherMac{resolved};
    }
    const std::uint32_t gateway = m_guard.GatewayAddress();
    if (resolution.purpose == Purpose::Corroborate) {
        // The pin answered alone once more, where every rival could hear:
        // it earns trust, and nothing is written.
        if (m_knowledge != nullptr) (void)m_knowledge->Sighted(gateway, resolved);
        return outcome::Bound{PinSource::Answer, {}};
    }
    // The vouched MACs of the gateway were asked alone and none answered:
    // the one that answers alone is pinned (the PC may be on another network
    // with the same gateway address), but who the gateway is has become a
    // person's word.
    if (m_knowledge != nullptr && resolution.purpose == Purpose::Verify &&
        !m_knowledge->Vouches(gateway, resolved)) {
        for (const MacAddress& known : m_knowledge->VouchedFor(gateway)) {
            m_pendingConflict.push_back({known, KnownEvidence(gateway, known) | Evidence::Silent});
        }
    }
    ProtectResult result = PinMac(resolved, PinSource::Answer);
    if (!IsBound(result)) return result;
    if (otherMac) {
        Debug("The gateway " + m_guard.Record().m_strGatewayIP + " now answers alone with " +
              m_guard.PinnedMac() + " (was " + previousMac + "): pinned the new MAC\n");
    }
    if (m_knowledge != nullptr) {
        if (!m_pendingConflict.empty()) (void)m_knowledge->RivalSeen(gateway);
        if (const std::string failure = m_knowledge->Sighted(gateway, resolved); !failure.empty()) {
            Debug("Cannot remember the gateway's MAC: " + failure + "\n");
        }
    }
    return result;
}

ProtectResult ProtectionKeeper::SettleContest(const ArpReply& reply, const Resolution& resolution) {
    std::vector<MacAddress> contenders{reply.mac};
    contenders.insert(contenders.end(), reply.otherMacs.begin(), reply.otherMacs.end());
    const std::uint32_t gateway = m_guard.GatewayAddress();
    // What is vouched for settles it: the declared MAC, the trusted one, or
    // the one corroborated by earlier lone answers. A tentative record does
    // not, and earns no more while another MAC claims the address.
    if (m_knowledge != nullptr) {
        if (const std::string failure = m_knowledge->RivalSeen(gateway); !failure.empty()) {
            Debug("Cannot remember the gateway's rival: " + failure + "\n");
        }
        if (const auto known = m_knowledge->KnownAmong(gateway, contenders)) {
            const bool declared = m_knowledge->Declared(gateway).has_value();
            ProtectResult pinned =
                PinMac(*known, declared ? PinSource::Declared : PinSource::Remembered);
            if (auto* bound = std::get_if<outcome::Bound>(&pinned)) {
                bound->settled = std::move(contenders);
            }
            return pinned;
        }
    }
    // A pin of one of the contenders stays; anything else new is refused.
    // One read of the table tells whether the pin is still there, and which
    // entry the requests left.
    const MIB_IPNETROW& pin = m_guard.Record().m_GatewayRow;
    bool keepPin = m_guard.HasPinnedRow() && pin.dwAddr == gateway && Among(contenders, MacOf(pin));
    if (keepPin || !resolution.held) (void)m_guard.RefreshArpList();
    // A restart finds the pin that an earlier run wrote: when its MAC is one
    // of the contenders, it is the pin to keep and to defend like our own.
    // The entry held while asking is the kernel's own, not a pin found.
    if (!keepPin && !resolution.held) {
        const std::optional<MIB_IPNETROW>& found = m_guard.GatewayEntry();
        keepPin = found && found->dwType == MIB_IPNET_TYPE_STATIC &&
                  Among(contenders, MacOf(*found)) && m_guard.AdoptGatewayEntry();
    }
    if (keepPin) {
        if (!m_guard.GatewayPinned()) (void)m_guard.Repin();
    } else if (!resolution.held) {
        m_guard.PutBackKernelEntry(resolution.before);
    }
    return outcome::Contested{std::move(contenders), keepPin};
}

ProtectResult ProtectionKeeper::PinMac(const MacAddress& mac, PinSource source) {
    const auto written = m_guard.PinGateway(mac);
    if (!written) return outcome::WriteFailed{written.error()};
    Debug(kProtectedText);
    return outcome::Bound{source, {}};
}

}  // namespace wardlyn
