#pragma once

// The changes of protection state as journal entries with stable fields,
// so that a fleet's log pipeline can alert on them.

#include <syslog.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "arp/protection_event.h"
#include "platform/journal.h"

namespace wardlyn {

// One kind as the journal has it: its MESSAGE_ID, fixed for good so that
// alerts written against it keep working across releases, and its syslog
// priority.
struct ProtectionEventEntry {
    ProtectionEventKind kind;
    const char* name;  // as the catalog and the man page call it
    const char* messageId;
    int priority;
};

// Every kind, in the order of the enumeration; the journal catalog and the
// man page explain each of these.
inline constexpr ProtectionEventEntry kProtectionEvents[] = {
    {ProtectionEventKind::Pinned, "pinned", "82e1075551284dc09f62b5e3e17f9a99", LOG_NOTICE},
    {ProtectionEventKind::Repinned, "repinned", "8cfa99be102c4b93ae551b91a2cbb58c", LOG_NOTICE},
    {ProtectionEventKind::Lifted, "lifted", "7b997e857315408f808ed1c44f78bf26", LOG_NOTICE},
    {ProtectionEventKind::Contested, "contested", "675ef501f9864b8095e001c4c66ac0cd", LOG_WARNING},
    {ProtectionEventKind::GatewayChanged, "gateway-changed", "52aacf1370f947218b3ec202a3317677",
     LOG_WARNING},
    {ProtectionEventKind::ForgedAnswers, "forged-answers", "429a2b0bf9744cf2a3d989e818551544",
     LOG_WARNING},
    {ProtectionEventKind::Unprotected, "unprotected", "d3d35408b5bc4647849183d2e3093ad1", LOG_ERR},
    {ProtectionEventKind::LinkRepinned, "link-repinned", "3f6c2b1e9a7d4e58b0c4d2a91e5f7c36",
     LOG_NOTICE},
    {ProtectionEventKind::WaitingForNetwork, "waiting-for-network",
     "a4e81d0c5b2f4a7e9c61d3f08b27e594", LOG_INFO},
    {ProtectionEventKind::Settled, "settled", "e66698a991b0429d83f3d89dbf3c0ee3", LOG_NOTICE},
    {ProtectionEventKind::IdentityConflict, "identity-conflict", "f000ba7cf379433d8ba223bd72d748db",
     LOG_WARNING},
    {ProtectionEventKind::RedirectsRefused, "redirects-refused", "5d2c8e4f7a1b4c39b6e0f2a8d3c71e95",
     LOG_WARNING},
};

// The table is indexed by the kind: each row sits at its kind's place.
consteval bool EachKindInItsPlace() {
    for (std::size_t i = 0; i < std::size(kProtectionEvents); ++i) {
        if (static_cast<std::size_t>(kProtectionEvents[i].kind) != i) return false;
    }
    return static_cast<std::size_t>(ProtectionEventKind::RedirectsRefused) + 1 ==
           std::size(kProtectionEvents);
}
static_assert(EachKindInItsPlace(), "kProtectionEvents must list every kind in enum order");

const char* ProtectionEventMessageId(ProtectionEventKind kind);
int ProtectionEventPriority(ProtectionEventKind kind);

// A person's line with each MAC written as machines read it: the program
// writes "02-00-5e-00-02-01", the journal's fields and systemd's status line
// take "02:00:5e:00:02:01", so that a search for one finds the other.
std::string WithColonMacs(std::string_view text);

// Claimants of one event given fields of their own; a flood of MACs does not
// make an entry without bound.
inline constexpr std::size_t kClaimantFields = 8;

// MESSAGE, MESSAGE_ID, PRIORITY and the fields of the event that are known;
// a contest's or a conflict's claimants as CLAIMANT_<n>_MAC, _MAKER and
// _EVIDENCE (tokens joined by ",").
JournalFields ProtectionEventFields(const ProtectionEvent& event, const std::string& interfaceName);

}  // namespace wardlyn
