#include "app/headless_guard.h"

#include <variant>

namespace wardlyn {

HeadlessGuard::HeadlessGuard(GatewayGuard& guard, GatewayGuard::DebugSink debug,
                             std::function<ProtectionKeeper::Clock::time_point()> now)
    : m_guard(guard), m_debug(debug), m_keeper(guard, debug, {}, std::move(now)) {}

bool HeadlessGuard::Start() {
    if (m_announce) m_debug("Init Wardlyn!\n");
    return m_keeper.Start() == ProtectionState::Bound;
}

void HeadlessGuard::Tick() {
    m_keeper.Tick();
}

void HeadlessGuard::OnEvents(std::span<const NetworkEvent> events) {
    m_keeper.OnEvents(events);
}

namespace {

bus::GuardAnswer Refused(bus::GuardRefusal refusal, std::string detail) {
    return {.refusal = refusal, .detail = std::move(detail)};
}

// A failure of the person's word: a refused pin is the kernel's, anything
// else (no store, a word not kept) is not.
bus::GuardAnswer WordRefused(const Error& error) {
    const bool write = error.context.find("RTM_NEWNEIGH") != std::string::npos ||
                       error.kind == ErrorKind::PermissionDenied;
    return Refused(write ? bus::GuardRefusal::WriteFailed : bus::GuardRefusal::Failed,
                   error.Describe());
}

}  // namespace

bool GatewayLiftedIn(const bus::GuardAnswer& answer) {
    return answer.refusal == bus::GuardRefusal::WriteFailed &&
           answer.detail.starts_with(kGatewayLiftedDetail);
}

bus::GuardAnswer HeadlessGuard::Protect() {
    m_keeper.Protect();
    if (!m_guard.Gateway() && std::holds_alternative<outcome::NoGateway>(m_keeper.LastResult())) {
        return Refused(bus::GuardRefusal::NoGateway, "no default gateway");
    }
    return {};
}

bus::GuardAnswer HeadlessGuard::Lift() {
    return std::visit(
        Overloaded{
            [](const lift::Lifted&) -> bus::GuardAnswer { return {}; },
            // What the caller asked for holds: nothing is pinned, and
            // nothing will be until the protection is asked for again.
            [this](const lift::NothingPinned&) {
                m_debug(
                    "Wardlyn: nothing was pinned yet; the protection stays off until it is "
                    "asked for again\n");
                return bus::GuardAnswer{};
            },
            [](const lift::WriteFailed& failed) {
                const std::string detail = failed.error.Describe();
                return Refused(
                    bus::GuardRefusal::WriteFailed,
                    failed.gatewayLifted ? std::string(kGatewayLiftedDetail) + detail : detail);
            },
        },
        m_keeper.Lift());
}

bus::GuardAnswer HeadlessGuard::Clear() {
    if (auto cleared = m_guard.ClearArp(); !cleared) {
        return Refused(cleared.error().kind == ErrorKind::NoRoute ? bus::GuardRefusal::NoGateway
                                                                  : bus::GuardRefusal::WriteFailed,
                       cleared.error().Describe());
    }
    m_keeper.Cleared();
    return {};
}

bus::GuardAnswer HeadlessGuard::Trust(std::uint32_t address, const MacAddress& mac) {
    if (auto trusted = m_keeper.Trust(address, mac); !trusted) return WordRefused(trusted.error());
    return {};
}

bus::GuardAnswer HeadlessGuard::Forget(std::uint32_t address, const MacAddress& mac) {
    if (auto forgotten = m_keeper.Forget(address, mac); !forgotten) {
        return Refused(bus::GuardRefusal::Failed, forgotten.error().Describe());
    }
    return {};
}

void HeadlessGuard::HandOver() {
    m_debug("Exit Wardlyn! The pins are left to the service's stop command\n");
}

void HeadlessGuard::Stop() {
    if (m_announce) m_debug("Exit Wardlyn!\n");
    m_keeper.Leave();
}

}  // namespace wardlyn
