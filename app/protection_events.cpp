#include "app/protection_events.h"

#include <syslog.h>

#include <algorithm>

#include "arp/address_text.h"

namespace wardlyn {

const char* ProtectionEventMessageId(ProtectionEventKind kind) {
    switch (kind) {
        case ProtectionEventKind::Pinned:
            return "82e1075551284dc09f62b5e3e17f9a99";
        case ProtectionEventKind::Repinned:
            return "8cfa99be102c4b93ae551b91a2cbb58c";
        case ProtectionEventKind::Lifted:
            return "7b997e857315408f808ed1c44f78bf26";
        case ProtectionEventKind::Contested:
            return "675ef501f9864b8095e001c4c66ac0cd";
        case ProtectionEventKind::GatewayChanged:
            return "52aacf1370f947218b3ec202a3317677";
        case ProtectionEventKind::ForgedAnswers:
            return "429a2b0bf9744cf2a3d989e818551544";
        case ProtectionEventKind::Unprotected:
            return "d3d35408b5bc4647849183d2e3093ad1";
        case ProtectionEventKind::LinkRepinned:
            return "3f6c2b1e9a7d4e58b0c4d2a91e5f7c36";
        case ProtectionEventKind::WaitingForNetwork:
            return "a4e81d0c5b2f4a7e9c61d3f08b27e594";
        case ProtectionEventKind::Settled:
            return "e66698a991b0429d83f3d89dbf3c0ee3";
        case ProtectionEventKind::IdentityConflict:
            return "f000ba7cf379433d8ba223bd72d748db";
        case ProtectionEventKind::RedirectsRefused:
            return "5d2c8e4f7a1b4c39b6e0f2a8d3c71e95";
    }
    return "";
}

namespace {

int Priority(ProtectionEventKind kind) {
    switch (kind) {
        case ProtectionEventKind::Contested:
        case ProtectionEventKind::ForgedAnswers:
        case ProtectionEventKind::GatewayChanged:
        case ProtectionEventKind::IdentityConflict:
        case ProtectionEventKind::RedirectsRefused:
            return LOG_WARNING;
        case ProtectionEventKind::Unprotected:
            return LOG_ERR;
        case ProtectionEventKind::WaitingForNetwork:
            return LOG_INFO;
        default:
            return LOG_NOTICE;
    }
}

std::string MacsJoinedBySpaces(const std::vector<std::string>& macs) {
    std::string joined;
    for (const std::string& mac : macs) {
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
        "MESSAGE=" + message,
        std::string("MESSAGE_ID=") + ProtectionEventMessageId(event.kind),
        "PRIORITY=" + std::to_string(Priority(event.kind)),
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
