#pragma once

// The changes of protection state that a fleet's log pipeline watches, as
// journal entries with stable fields, and the current state as metrics.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/journal.h"

namespace wardlyn {

enum class ProtectionEventKind {
    Pinned,          // the gateway's MAC written as a permanent entry
    Repinned,        // a lost or changed pin written back
    Lifted,          // the pin made dynamic again
    Contested,       // more than one MAC answered for the gateway
    GatewayChanged,  // the default route moved to another gateway
    ForgedAnswers,   // forged answers for the gateway seen while pinned
    Unprotected,     // no pin could be made (no gateway, no answer, no write)
};

struct ProtectionEvent {
    ProtectionEventKind kind = ProtectionEventKind::Pinned;
    std::string message;  // the line a person reads
    std::string gatewayIp;
    std::string gatewayMac;
    std::string interfaceName;
    std::vector<std::string> otherMacs;  // the other answers, or the forgers
};

// The journal's MESSAGE_ID of each kind: fixed for good, so that alerts
// written against them keep working across releases.
const char* ProtectionEventMessageId(ProtectionEventKind kind);

// MESSAGE, MESSAGE_ID, PRIORITY and the fields of the event that are known.
JournalFields ProtectionEventFields(const ProtectionEvent& event);

}  // namespace wardlyn
