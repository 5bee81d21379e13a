#pragma once

// Building rtnetlink requests in a fixed buffer, and the one place where the
// change verbs become netlink flags.

#include <linux/netlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace wardlyn::netlink {

// What a change request does to a kernel object, as iproute2's verbs.
enum class NetlinkVerb {
    Add,      // create; fails when the object exists
    Change,   // overwrite; fails when it does not exist
    Replace,  // create or overwrite
    Delete,
};

constexpr std::uint16_t VerbFlags(NetlinkVerb verb) {
    switch (verb) {
        case NetlinkVerb::Add:
            return NLM_F_CREATE | NLM_F_EXCL;
        case NetlinkVerb::Change:
            return NLM_F_REPLACE;
        case NetlinkVerb::Replace:
            return NLM_F_CREATE | NLM_F_REPLACE;
        case NetlinkVerb::Delete:
            return 0;
    }
    return 0;
}

// The message type of a verb: newType (RTM_NEWNEIGH, ...) or delType.
constexpr std::uint16_t VerbType(NetlinkVerb verb, std::uint16_t newType, std::uint16_t delType) {
    return verb == NetlinkVerb::Delete ? delType : newType;
}

// One request: the netlink header, a family header and attributes, laid out
// as the kernel reads them. Our requests are small; one that would not fit
// is marked and refused by the socket instead of being cut.
class NetlinkRequest {
public:
    static constexpr std::size_t kCapacity = 256;

    NetlinkRequest(std::uint16_t type, std::uint16_t flags);

    template <class FamilyHeader>
    void Put(const FamilyHeader& header) {
        Append(std::as_bytes(std::span{&header, 1}));
    }

    void AddAttribute(std::uint16_t type, std::span<const std::byte> payload);
    // A 4-byte value as it lies in memory (addresses stay in network order).
    void AddU32(std::uint16_t type, std::uint32_t value);

    void AddFlags(std::uint16_t flags);
    void SetSequence(std::uint32_t sequence);

    bool Overflowed() const { return m_overflowed; }
    std::span<const std::byte> Bytes() const { return std::span{m_buffer}.first(m_length); }

private:
    void Append(std::span<const std::byte> bytes);
    void StoreLength();

    alignas(nlmsghdr) std::array<std::byte, kCapacity> m_buffer{};
    std::size_t m_length = 0;
    bool m_overflowed = false;
};

}  // namespace wardlyn::netlink
