#include "app/local_guard_service.h"

#include <utility>

#include "arp/gateway_knowledge.h"

namespace wardlyn {

Result<std::unique_ptr<LocalGuardService>> LocalGuardService::Open(GuardLoopParts parts) {
    auto loop = GuardLoop::Open(std::move(parts));
    if (!loop) return Fail(loop.error());
    return std::unique_ptr<LocalGuardService>(new LocalGuardService(std::move(*loop)));
}

LocalGuardService::LocalGuardService(std::unique_ptr<GuardLoop> loop)
    : m_loop(std::move(loop)), m_notifier(m_loop->Fd(), QSocketNotifier::Read) {
    m_status = m_loop->Status();
    m_loop->SetOnStatus([this](const bus::GuardStatus& status) { Published(status); });
    m_notifier.setEnabled(false);
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { m_loop->Serve(); });
}

void LocalGuardService::Published(const bus::GuardStatus& status) {
    m_status = status;
    if (m_onChange) m_onChange();
}

void LocalGuardService::Take() {
    if (m_present) return;
    m_present = true;
    m_notifier.setEnabled(true);
    if (!m_started) {
        m_started = true;
        (void)m_loop->Start();
    } else {
        (void)m_loop->Protect();
    }
}

void LocalGuardService::Release() {
    if (!m_present) return;
    m_present = false;
    m_notifier.setEnabled(false);
    m_loop->Release();
}

void LocalGuardService::Leave() {
    if (!m_present) return;
    m_present = false;
    m_notifier.setEnabled(false);
    m_loop->Stop();
}

void LocalGuardService::Ask(GuardAction action, Done done) {
    bus::GuardAnswer answer;
    switch (action) {
        case GuardAction::Protect:
            answer = m_loop->Protect();
            break;
        case GuardAction::Lift:
            answer = m_loop->Lift();
            break;
        case GuardAction::Clear:
            answer = m_loop->Clear();
            break;
    }
    if (done) done(answer);
}

void LocalGuardService::Trust(const std::string& address, const std::string& mac, Done done) {
    const auto pair = ParseDeclaredGateway(address + "=" + mac);
    const bus::GuardAnswer answer =
        pair ? m_loop->Trust(pair->first, pair->second)
             : bus::GuardAnswer{bus::GuardRefusal::InvalidArgs, address + " " + mac};
    if (done) done(answer);
}

}  // namespace wardlyn
