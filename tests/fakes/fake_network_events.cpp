#include "tests/fakes/fake_network_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace wardlyn::testing {

// Nonblocking, so that Read with nothing queued returns an empty list instead of hanging.
FakeNetworkEvents::FakeNetworkEvents() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void FakeNetworkEvents::Push(std::vector<NetworkEvent> events) {
    m_queued.insert(m_queued.end(), events.begin(), events.end());
    const std::uint64_t one = 1;
    (void)::write(m_fd.Get(), &one, sizeof one);
}

Result<std::vector<NetworkEvent>> FakeNetworkEvents::Read() {
    std::uint64_t count = 0;
    (void)::read(m_fd.Get(), &count, sizeof count);
    std::vector<NetworkEvent> events;
    events.swap(m_queued);
    delivered += events.size();
    return events;
}

}  // namespace wardlyn::testing
