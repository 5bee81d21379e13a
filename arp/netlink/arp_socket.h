#pragma once

// An AF_PACKET socket that sends and receives ARP packets on one interface.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "arp/ip_types.h"
#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::netlink {

struct ReceivedPacket {
    std::span<const std::uint8_t> bytes;  // from the ARP header on
    std::uint32_t ifIndex = 0;
};

class ArpSocket {
public:
    // A socket bound to ifIndex that sees ARP packets of that interface only.
    // The kernel drops all but replies from askedIp before they reach us.
    // Needs CAP_NET_RAW: without it the error is PermissionDenied.
    static Result<ArpSocket> Open(std::uint32_t ifIndex, std::uint32_t askedIp);

    // Readable when a packet waits, for an event loop to watch.
    int Fd() const { return m_fd.Get(); }

    // The interface's own MAC.
    const MacAddress& OwnMac() const { return m_ownMac; }

    // Sends packet to the Ethernet broadcast address.
    Result<void> Broadcast(std::span<const std::uint8_t> packet);
    // Sends packet to one MAC only: on a switched link nobody else sees it.
    Result<void> SendTo(std::span<const std::uint8_t> packet, const MacAddress& mac);

    // The next packet, waiting up to timeout for one; nothing when none came.
    // A zero timeout only takes what is already queued. The bytes stay valid
    // until the next call.
    Result<std::optional<ReceivedPacket>> Receive(std::chrono::milliseconds timeout);

private:
    ArpSocket(UniqueFd fd, std::uint32_t ifIndex, const MacAddress& ownMac);

    UniqueFd m_fd;
    std::uint32_t m_ifIndex = 0;
    MacAddress m_ownMac{};
    // ARP packets are 28 bytes; anything longer is cut, which is harmless.
    std::array<std::uint8_t, 128> m_buffer{};
};

}  // namespace wardlyn::netlink
