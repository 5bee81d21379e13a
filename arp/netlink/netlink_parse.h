#pragma once

// Reading rtnetlink messages straight from the receive buffer. Nothing here
// allocates: a dump of thousands of entries is parsed in place.

#include <linux/netlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace wardlyn::netlink {

using Bytes = std::span<const std::byte>;

// Messages and attributes start on 4-byte boundaries (NLMSG_ALIGNTO, RTA_ALIGNTO).
inline constexpr std::size_t kAlignment = 4;

constexpr std::size_t Align(std::size_t length) {
    return (length + kAlignment - 1) & ~(kAlignment - 1);
}

// A T copied from the start of bytes. The buffer promises no C++ alignment,
// so the bytes are copied rather than cast.
template <class T>
std::optional<T> ReadAs(Bytes bytes) {
    if (bytes.size() < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// The bytes after offset, or none when offset lies past the end.
inline Bytes After(Bytes bytes, std::size_t offset) {
    return offset < bytes.size() ? bytes.subspan(offset) : Bytes{};
}

// Calls onMessage with each whole message (header included) of a receive
// buffer. Returns false when a message claims more bytes than are there.
template <class OnMessage>
bool ForEachMessage(Bytes buffer, OnMessage&& onMessage) {
    while (!buffer.empty()) {
        const auto header = ReadAs<nlmsghdr>(buffer);
        if (!header || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > buffer.size()) {
            return false;
        }
        onMessage(buffer.first(header->nlmsg_len));
        buffer = After(buffer, Align(header->nlmsg_len));
    }
    return true;
}

// A message split into its type, its family header (ndmsg, rtmsg, ...) and
// the attributes behind that header.
template <class FamilyHeader>
struct MessageBody {
    std::uint16_t type = 0;
    FamilyHeader header{};
    Bytes attributes;
};

template <class FamilyHeader>
std::optional<MessageBody<FamilyHeader>> ReadBody(Bytes message) {
    const auto netlinkHeader = ReadAs<nlmsghdr>(message);
    if (!netlinkHeader || netlinkHeader->nlmsg_len > message.size()) {
        return std::nullopt;
    }
    message = message.first(netlinkHeader->nlmsg_len);
    const std::size_t familyOffset = Align(sizeof(nlmsghdr));
    const auto familyHeader = ReadAs<FamilyHeader>(After(message, familyOffset));
    if (!familyHeader) {
        return std::nullopt;
    }
    return MessageBody<FamilyHeader>{netlinkHeader->nlmsg_type, *familyHeader,
                                     After(message, familyOffset + Align(sizeof(FamilyHeader)))};
}

// The attributes of one message (or of one nested attribute) by type. A type
// that comes twice keeps its last value, as iproute2's parse_rtattr does.
// Every type this backend reads is below kTypeLimit; higher ones are skipped.
class AttributeTable {
public:
    static constexpr std::uint16_t kTypeLimit = 16;

    explicit AttributeTable(Bytes attributes);

    bool Has(std::uint16_t type) const;
    Bytes Get(std::uint16_t type) const;
    // A 4-byte attribute as it lies in memory (addresses stay in network order).
    std::optional<std::uint32_t> U32(std::uint16_t type) const;

private:
    std::array<Bytes, kTypeLimit> m_values{};
    std::uint32_t m_present = 0;
};

// Calls onAttribute(type, payload) for each attribute in bytes, in order;
// stops at the first one that claims more bytes than are there.
template <class OnAttribute>
void ForEachAttribute(Bytes bytes, OnAttribute&& onAttribute) {
    // The top two bits of the type are flags (nested, byte order).
    constexpr std::uint16_t kTypeMask = 0x3fff;
    constexpr std::size_t kHeaderSize = 4;  // struct rtattr / struct nlattr
    while (bytes.size() >= kHeaderSize) {
        std::uint16_t length = 0;
        std::uint16_t type = 0;
        std::memcpy(&length, bytes.data(), sizeof length);
        std::memcpy(&type, bytes.data() + sizeof length, sizeof type);
        if (length < kHeaderSize || length > bytes.size()) {
            return;
        }
        onAttribute(static_cast<std::uint16_t>(type & kTypeMask),
                    bytes.subspan(kHeaderSize, length - kHeaderSize));
        bytes = After(bytes, Align(length));
    }
}

}  // namespace wardlyn::netlink
