#include "app/headless_guard.h"

#include <variant>

namespace wardlyn {

HeadlessGuard::HeadlessGuard(GatewayGuard& guard, GatewayGuard::DebugSink debug,
                             std::function<ProtectionKeeper::Clock::time_point()> now)
    : m_guard(guard), m_debug(debug), m_keeper(guard, debug, {}, std::move(now)) {}

bool HeadlessGuard::Start() {
    m_debug("Init Wardlyn!\n");
    return m_keeper.Start() == ProtectionState::Bound;
}

void HeadlessGuard::Tick() {
    m_keeper.Tick();
}

void HeadlessGuard::OnEvents(std::span<const NetworkEvent> events) {
    m_keeper.OnEvents(events);
}

Result<void> HeadlessGuard::Lift() {
    return std::visit(
        Overloaded{
            [](const lift::Lifted&) -> Result<void> { return {}; },
            // What the caller asked for holds: nothing is pinned, and
            // nothing will be until the protection is asked for again.
            [this](const lift::NothingPinned&) -> Result<void> {
                m_debug(
                    "Wardlyn: nothing was pinned yet; the protection stays off until it is "
                    "asked for again\n");
                return {};
            },
            [](const lift::WriteFailed& failed) -> Result<void> { return Fail(failed.error); },
        },
        m_keeper.Lift());
}

Result<void> HeadlessGuard::Clear() {
    if (auto cleared = m_guard.ClearArp(); !cleared) return cleared;
    m_keeper.Cleared();
    return {};
}

void HeadlessGuard::HandOver() {
    m_debug("Exit Wardlyn! The pins are left to the service's stop command\n");
}

void HeadlessGuard::Stop() {
    m_debug("Exit Wardlyn!\n");
    m_keeper.Leave();
}

}  // namespace wardlyn
