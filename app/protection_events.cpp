#include "app/protection_events.h"

#include <algorithm>

#include "arp/address_text.h"

namespace wardlyn {

const char* ProtectionEventMessageId(ProtectionEventKind kind) {
    return kProtectionEvents[static_cast<std::size_t>(kind)].messageId;
}

int ProtectionEventPriority(ProtectionEventKind kind) {
    return kProtectionEvents[static_cast<std::size_t>(kind)].priority;
}

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Six pairs of hex digits joined by dashes, at text[at].
bool DashedMacAt(std::string_view text, std::size_t at) {
    constexpr std::size_t kLength = 17;
    if (at + kLength > text.size()) return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        const char c = text[at + i];
        if (i % 3 == 2 ? c != '-' : !IsHex(c)) return false;
    }
    // Not the middle of a longer run of digits and dashes.
    const auto joins = [](char c) { return IsHex(c) || c == '-' || c == ':'; };
    if (at > 0 && joins(text[at - 1])) return false;
    return at + kLength == text.size() || !joins(text[at + kLength]);
}

}  // namespace

std::string WithColonMacs(std::string_view text) {
    std::string out(text);
    for (std::size_t at = 0; at < out.size(); ++at) {
        if (!DashedMacAt(out, at)) continue;
        for (std::size_t i = 2; i < 17; i += 3) out[at + i] = ':';
        at += 16;
    }
    return out;
}

namespace {

std::string MacsJoinedBySpaces(const std::vector<std::string>& macs) {
    std::string joined;
    for (const std::string& mac : macs) {
        // The space goes in before the second and later MACs only. An empty list gives an empty
        // string, which the caller's add() drops.
        if (!joined.empty()) joined += ' ';
        joined += MacWithColons(mac);
    }
    return joined;
}

std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty()) joined += separator;
        joined += word;
    }
    return joined;
}

}  // namespace

JournalFields ProtectionEventFields(const ProtectionEvent& event,
                                    const std::string& interfaceName) {
    std::string message = event.message;
    while (!message.empty() && message.back() == '\n') message.pop_back();

    JournalFields fields{
        "MESSAGE=" + WithColonMacs(message),
        std::string("MESSAGE_ID=") + ProtectionEventMessageId(event.kind),
        "PRIORITY=" + std::to_string(ProtectionEventPriority(event.kind)),
        "SYSLOG_IDENTIFIER=wardlyn",
    };
    const auto add = [&fields](const char* name, const std::string& value) {
        if (!value.empty()) fields.push_back(name + ("=" + value));
    };
    // Machine-facing fields: MACs with colons, as every Linux tool writes them.
    add("GATEWAY_IP", event.gatewayIp);
    add("GATEWAY_MAC", MacWithColons(event.gatewayMac));
    add("INTERFACE", interfaceName);
    add("OTHER_MACS", MacsJoinedBySpaces(event.otherMacs));
    add("PREVIOUS_GATEWAY_IP", event.previousGatewayIp);
    add("PREVIOUS_GATEWAY_MAC", MacWithColons(event.previousGatewayMac));
    // Each claimant of a contest or a conflict by number, from 1, so that a
    // maker with spaces or commas stays one value beside its own MAC.
    for (std::size_t i = 0; i < std::min(event.claimants.size(), kClaimantFields); ++i) {
        const ClaimantReport& claimant = event.claimants[i];
        const std::string prefix = "CLAIMANT_" + std::to_string(i + 1) + "_";
        add((prefix + "MAC").c_str(), MacWithColons(claimant.mac));
        add((prefix + "MAKER").c_str(), claimant.maker);
        add((prefix + "EVIDENCE").c_str(), Joined(claimant.evidence, ","));
    }
    return fields;
}

}  // namespace wardlyn
