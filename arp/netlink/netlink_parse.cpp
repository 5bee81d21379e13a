/*
 * Indexes attributes by type in one pass, so that lookups need no second scan; the table holds
 * views into the message, whose buffer must outlive it.
 */
#include "arp/netlink/netlink_parse.h"

namespace wardlyn::netlink {

AttributeTable::AttributeTable(Bytes attributes) {
    ForEachAttribute(attributes, [this](std::uint16_t type, Bytes payload) {
        // Guards both the array index and the shift below.
        if (type >= kTypeLimit) {
            return;
        }
        m_values[type] = payload;
        m_present |= 1U << type;
    });
}

bool AttributeTable::Has(std::uint16_t type) const {
    return type < kTypeLimit && (m_present & (1U << type)) != 0;
}

Bytes AttributeTable::Get(std::uint16_t type) const {
    return Has(type) ? m_values[type] : Bytes{};
}

std::optional<std::uint32_t> AttributeTable::U32(std::uint16_t type) const {
    const Bytes value = Get(type);
    // Rejects absent attributes too, as Get returns them empty.
    if (value.size() != sizeof(std::uint32_t)) {
        return std::nullopt;
    }
    return ReadAs<std::uint32_t>(value);
}

}  // namespace wardlyn::netlink
