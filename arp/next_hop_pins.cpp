#include "arp/next_hop_pins.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "arp/address_text.h"

namespace wardlyn {

namespace {

bool SameHop(const MIB_IPNETROW& row, const GatewayIdentity& hop) {
    return row.dwAddr == hop.address && row.dwIndex == hop.ifIndex;
}

MIB_IPNETROW PinRow(const GatewayIdentity& hop, const MacAddress& mac) {
    MIB_IPNETROW row;
    row.dwIndex = hop.ifIndex;
    row.dwAddr = hop.address;
    row.dwPhysAddrLen = 6;
    std::copy(mac.begin(), mac.end(), row.bPhysAddr);
    row.dwType = MIB_IPNET_TYPE_STATIC;
    row.bProtocol = kOwnEntryProtocol;
    return row;
}

std::string Named(const MIB_IPNETROW& row) {
    return "next hop " + Ipv4Text(row.dwAddr).str() + " (" + MacText(row.bPhysAddr).str() + ")";
}

}  // namespace

NextHopPins::NextHopPins(IIpHelper& ipHelper, DebugSink debug)
    : m_ipHelper(ipHelper), m_debug(std::move(debug)) {}

bool NextHopPins::IsPinnedHop(std::uint32_t ifIndex, std::uint32_t address) const {
    return std::any_of(m_pins.begin(), m_pins.end(), [&](const MIB_IPNETROW& row) {
        return row.dwIndex == ifIndex && row.dwAddr == address;
    });
}

std::vector<GatewayIdentity> NextHopPins::OtherHops(const GatewayIdentity& gateway) {
    std::vector<GatewayIdentity> hops;
    const auto routes = m_ipHelper.GetDefaultRoutes();
    if (!routes) return hops;
    // The gateway's own route gives the metric that carries the traffic;
    // without it (policy routing, a tunnel) no other hop is known to.
    const auto own = std::find_if(routes->begin(), routes->end(), [&](const auto& route) {
        return route.dwForwardNextHop == gateway.address &&
               route.dwForwardIfIndex == gateway.ifIndex;
    });
    if (own == routes->end()) return hops;
    for (const MIB_IPFORWARDROW& route : *routes) {
        if (route.dwForwardMetric1 != own->dwForwardMetric1) continue;
        const GatewayIdentity hop{route.dwForwardNextHop, route.dwForwardIfIndex};
        if (hop.address == gateway.address) continue;
        if (std::find(hops.begin(), hops.end(), hop) == hops.end()) hops.push_back(hop);
    }
    return hops;
}

void NextHopPins::Follow(const GatewayIdentity& gateway, bool mayAsk) {
    // Without a pin to keep there is nothing to look at on a tick: a change
    // of the routes comes as an event, with mayAsk.
    if (!mayAsk && m_pins.empty()) return;
    const std::vector<GatewayIdentity> hops = OtherHops(gateway);
    // Hops that no longer carry the default traffic give their pins up.
    std::erase_if(m_pins, [&](MIB_IPNETROW& row) {
        const bool carries = std::any_of(hops.begin(), hops.end(), [&](const GatewayIdentity& hop) {
            return SameHop(row, hop);
        });
        if (carries) return false;
        m_silentAsks.erase({row.dwAddr, row.dwIndex});
        MIB_IPNETROW lifted = row;
        lifted.dwType = MIB_IPNET_TYPE_DYNAMIC;
        (void)m_ipHelper.SetIpNetEntry(lifted);
        return true;
    });
    if (hops.empty()) {
        if (mayAsk) DropQuestions();
        return;
    }

    const auto table = m_ipHelper.LoadIpNetTable(false);
    std::vector<GatewayIdentity> unpinned;
    for (const GatewayIdentity& hop : hops) {
        const auto pin = std::find_if(m_pins.begin(), m_pins.end(),
                                      [&](const MIB_IPNETROW& row) { return SameHop(row, hop); });
        if (pin == m_pins.end()) {
            unpinned.push_back(hop);
            continue;
        }
        if (!table) continue;
        const auto entry = std::find_if(table->begin(), table->end(),
                                        [&](const MIB_IPNETROW& row) { return SameHop(row, hop); });
        const bool held = entry != table->end() && entry->dwType == MIB_IPNET_TYPE_STATIC &&
                          std::memcmp(entry->bPhysAddr, pin->bPhysAddr, 6) == 0;
        if (held) continue;
        if (m_ipHelper.SetIpNetEntry(*pin)) {
            m_debug(("The pinned entry of " + Named(*pin) + " went; pinned it again\n").c_str());
        }
    }
    if (!mayAsk) return;
    // What is asked follows the routes of now: a hop that left them is no
    // longer asked for.
    m_queue.clear();
    if (m_asked && std::find(unpinned.begin(), unpinned.end(), m_asked->hop) == unpinned.end()) {
        m_asked.reset();
    }
    for (const GatewayIdentity& hop : unpinned) {
        const auto declared =
            m_knowledge != nullptr ? m_knowledge->Declared(hop.address) : std::nullopt;
        if (declared) {
            PinHop(hop, *declared);
        } else if (!m_asked || hop != m_asked->hop) {
            m_queue.push_back(hop);
        }
    }
    AskNext();
    Continue();
}

void NextHopPins::AskNext() {
    if (m_asked || m_queue.empty()) return;
    const GatewayIdentity hop = m_queue.front();
    m_queue.erase(m_queue.begin());
    m_asked = Asked{hop, m_ipHelper.BeginARP(hop.address, {})};
}

void NextHopPins::Continue() {
    while (m_asked) {
        const std::optional<Result<ArpReply>> reply = m_asked->question->Advance();
        if (!reply) return;
        const Asked asked{m_asked->hop, nullptr, m_asked->why, m_asked->pinned};
        m_asked.reset();
        Answered(asked, *reply);
        AskNext();
    }
}

void NextHopPins::KeepOwnersInSight(std::span<const std::uint32_t> sentThrough) {
    if (m_asked) return;  // one question at a time
    for (const MIB_IPNETROW& pin : m_pins) {
        if (std::ranges::find(sentThrough, pin.dwAddr) == sentThrough.end()) continue;
        Asked asked{{pin.dwAddr, pin.dwIndex}, nullptr, Asked::Why::OwnerCheck, {}};
        std::copy_n(pin.bPhysAddr, asked.pinned.size(), asked.pinned.begin());
        if (m_silentAsks[asked.hop] >= kSilentAsks) {
            asked.why = Asked::Why::Replace;
            asked.question = m_ipHelper.BeginARP(pin.dwAddr, {});
        } else {
            const MacAddress only[] = {asked.pinned};
            asked.question = m_ipHelper.BeginARP(pin.dwAddr, only);
        }
        m_asked = std::move(asked);
        Continue();
        return;
    }
}

void NextHopPins::Answered(const Asked& asked, const Result<ArpReply>& reply) {
    switch (asked.why) {
        case Asked::Why::OwnerCheck:
            OwnerAnswered(asked, reply);
            return;
        case Asked::Why::Replace:
            Replaced(asked, reply);
            return;
        case Asked::Why::Pin:
            break;
    }
    const GatewayIdentity& hop = asked.hop;
    // Asked once, when the routes change: a contest or silence leaves the
    // hop to the kernel, as it was.
    const std::string address = Ipv4Text(hop.address).str();
    if (!reply) {
        m_debug(("No answer from next hop " + address + ": not pinned\n").c_str());
        return;
    }
    if (reply->Contested()) {
        std::string macs = MacText(reply->mac.data()).str();
        for (const MacAddress& other : reply->otherMacs) macs += ", " + MacText(other.data()).str();
        m_debug(("Contested: next hop " + address + " is claimed by " + macs + "; not pinned\n")
                    .c_str());
        return;
    }
    if (m_knowledge != nullptr) (void)m_knowledge->Sighted(hop.address, reply->mac);
    PinHop(hop, reply->mac);
}

void NextHopPins::OwnerAnswered(const Asked& asked, const Result<ArpReply>& reply) {
    const bool answered =
        reply && (reply->mac == asked.pinned ||
                  std::ranges::find(reply->otherMacs, asked.pinned) != reply->otherMacs.end());
    if (answered) {
        m_silentAsks.erase(asked.hop);
    } else {
        ++m_silentAsks[asked.hop];
    }
}

void NextHopPins::Replaced(const Asked& asked, const Result<ArpReply>& reply) {
    // Whatever the answer, the owner is given kSilentAsks more asks before
    // everyone is asked again.
    m_silentAsks.erase(asked.hop);
    if (!reply || reply->Contested() || reply->mac == asked.pinned) return;
    const auto pin = std::ranges::find_if(
        m_pins, [&](const MIB_IPNETROW& row) { return SameHop(row, asked.hop); });
    if (pin == m_pins.end()) return;
    const MIB_IPNETROW moved = PinRow(asked.hop, reply->mac);
    if (!m_ipHelper.SetIpNetEntry(moved)) return;
    const std::string before = Named(*pin);
    *pin = moved;
    if (m_knowledge != nullptr) (void)m_knowledge->Sighted(asked.hop.address, reply->mac);
    m_debug(("The " + before + " answered nothing while the PC sent through it, and " +
             MacText(reply->mac.data()).str() + " answers alone: pinned it\n")
                .c_str());
}

void NextHopPins::PinHop(const GatewayIdentity& hop, const MacAddress& mac) {
    const MIB_IPNETROW row = PinRow(hop, mac);
    if (!m_ipHelper.SetIpNetEntry(row)) return;
    m_pins.push_back(row);
    m_debug(("Pinned " + Named(row) + ", which carries default traffic too\n").c_str());
}

void NextHopPins::DropQuestions() {
    m_asked.reset();
    m_queue.clear();
}

void NextHopPins::Clear() {
    DropQuestions();
    for (const MIB_IPNETROW& pin : m_pins) (void)m_ipHelper.DeleteIpNetEntry(pin);
    m_pins.clear();
    m_silentAsks.clear();
}

Result<void> NextHopPins::Lift() {
    DropQuestions();
    m_silentAsks.clear();
    Result<void> lifted;
    std::erase_if(m_pins, [&](const MIB_IPNETROW& pin) {
        MIB_IPNETROW row = pin;
        row.dwType = MIB_IPNET_TYPE_DYNAMIC;
        // One immediate retry, as every write of a pin has.
        auto written = m_ipHelper.SetIpNetEntry(row);
        if (!written) written = m_ipHelper.SetIpNetEntry(row);
        if (written) return true;
        if (lifted) {
            lifted = Fail(Error{written.error().kind, 0,
                                "the pin of " + Named(pin) +
                                    " could not be lifted: " + written.error().Describe()});
        }
        return false;
    });
    return lifted;
}

}  // namespace wardlyn
