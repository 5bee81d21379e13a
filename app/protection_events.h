#pragma once

// The changes of protection state as journal entries with stable fields,
// so that a fleet's log pipeline can alert on them.

#include <cstddef>
#include <string>

#include "arp/protection_event.h"
#include "platform/journal.h"

namespace wardlyn {

// The journal's MESSAGE_ID of each kind: fixed for good, so that alerts
// written against them keep working across releases.
const char* ProtectionEventMessageId(ProtectionEventKind kind);

// Claimants of one event given fields of their own; a flood of MACs does not
// make an entry without bound.
inline constexpr std::size_t kClaimantFields = 8;

// MESSAGE, MESSAGE_ID, PRIORITY and the fields of the event that are known;
// a contest's or a conflict's claimants as CLAIMANT_<n>_MAC, _MAKER and
// _EVIDENCE (tokens joined by ",").
JournalFields ProtectionEventFields(const ProtectionEvent& event, const std::string& interfaceName);

}  // namespace wardlyn
