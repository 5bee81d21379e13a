/*
 * Builds one netlink message in a fixed buffer. The constructor writes the nlmsghdr first, at
 * offset 0, which is where AddFlags, SetSequence and StoreLength later patch its fields.
 * Everything else goes through Append, which keeps nlmsg_len up to date. Data that does not fit is
 * left out and sets m_overflowed.
 */
#include "arp/netlink/netlink_request.h"

#include <algorithm>
#include <cstddef>

#include "arp/netlink/netlink_parse.h"

namespace wardlyn::netlink {

NetlinkRequest::NetlinkRequest(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    Append(std::as_bytes(std::span{&header, 1}));
}

void NetlinkRequest::AddAttribute(std::uint16_t type, std::span<const std::byte> payload) {
    constexpr std::size_t kHeaderSize = 4;
    const std::size_t length = kHeaderSize + payload.size();
    // The length field has 16 bits: a payload of 65532 bytes would make 65536 and wrap to 0.
    if (length > UINT16_MAX) {
        m_overflowed = true;
        return;
    }
    // struct rtattr: the length (header and payload, unpadded), then the type.
    const std::array<std::uint16_t, 2> header{static_cast<std::uint16_t>(length), type};
    Append(std::as_bytes(std::span{header}));
    // If the header fitted but the payload does not, the header stays in the buffer, and only
    // m_overflowed shows that the message is incomplete.
    Append(payload);
}

void NetlinkRequest::AddU32(std::uint16_t type, std::uint32_t value) {
    AddAttribute(type, std::as_bytes(std::span{&value, 1}));
}

void NetlinkRequest::AddFlags(std::uint16_t flags) {
    // Merges into the stored flags, so NLM_F_REQUEST from the constructor survives.
    std::uint16_t current = 0;
    std::memcpy(&current, m_buffer.data() + offsetof(nlmsghdr, nlmsg_flags), sizeof current);
    current = static_cast<std::uint16_t>(current | flags);
    std::memcpy(m_buffer.data() + offsetof(nlmsghdr, nlmsg_flags), &current, sizeof current);
}

void NetlinkRequest::SetSequence(std::uint32_t sequence) {
    std::memcpy(m_buffer.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, sizeof sequence);
}

// Appends bytes at the next aligned offset; the gap stays zero.
void NetlinkRequest::Append(std::span<const std::byte> bytes) {
    const std::size_t start = m_length;
    if (start + bytes.size() > kCapacity) {
        m_overflowed = true;
        return;
    }
    std::memcpy(m_buffer.data() + start, bytes.data(), bytes.size());
    // A 6-byte MAC payload moves the end by 8, so the next attribute starts aligned. The cap
    // matters when rounding up would pass the end of the buffer.
    m_length = std::min(Align(start + bytes.size()), kCapacity);
    StoreLength();
}

void NetlinkRequest::StoreLength() {
    const auto length = static_cast<std::uint32_t>(m_length);
    std::memcpy(m_buffer.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
}

}  // namespace wardlyn::netlink
