#pragma once

// The changes of protection state as journal entries with stable fields,
// so that a fleet's log pipeline can alert on them.

#include <string>

#include "arp/protection_event.h"
#include "platform/journal.h"

namespace wardlyn {

// The journal's MESSAGE_ID of each kind: fixed for good, so that alerts
// written against them keep working across releases.
const char* ProtectionEventMessageId(ProtectionEventKind kind);

// MESSAGE, MESSAGE_ID, PRIORITY and the fields of the event that are known.
JournalFields ProtectionEventFields(const ProtectionEvent& event, const std::string& interfaceName);

}  // namespace wardlyn
