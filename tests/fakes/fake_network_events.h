#pragma once

// Network events that a test queues by hand. The descriptor is an eventfd
// that becomes readable when events are queued, as the kernel's socket does.

#include <cstddef>
#include <vector>

#include "arp/network_event.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn::testing {

class FakeNetworkEvents final : public INetworkEvents {
public:
    FakeNetworkEvents();

    // Queues events and wakes whoever polls the descriptor.
    void Push(std::vector<NetworkEvent> events);

    int Fd() const override { return m_fd.Get(); }
    Result<std::vector<NetworkEvent>> Read() override;

    // Events taken by Read so far: a test sees its batch was handled.
    std::size_t delivered = 0;

private:
    UniqueFd m_fd;
    std::vector<NetworkEvent> m_queued;
};

}  // namespace wardlyn::testing
