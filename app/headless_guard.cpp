#include "app/headless_guard.h"

#include <string>

namespace wardlyn {

HeadlessGuard::HeadlessGuard(GatewayGuard& guard, GatewayGuard::DebugSink debug)
    : m_guard(guard), m_debug(std::move(debug)) {}

bool HeadlessGuard::Start() {
    m_debug("Init Wardlyn!\n");
    m_guard.FindGateway();
    m_guard.RefreshArpList();
    m_bound = m_guard.Protect();
    return m_bound;
}

void HeadlessGuard::Tick() {
    m_guard.RefreshArpList();
    if (!m_bound || m_guard.GatewayPinned()) return;

    const std::string& gateway = m_guard.Record().m_strGatewayIP;
    const std::string& mac = m_guard.Record().m_strGatewayMAC;
    if (m_guard.Repin()) {
        m_debug(("The pinned entry of " + gateway + " was removed or changed; pinned " + mac +
                 " again\n")
                    .c_str());
    } else {
        const auto& error = m_guard.LastError();
        m_debug(("The pinned entry of " + gateway + " was removed or changed and could not be " +
                 "pinned again: " + (error ? error->Describe() : std::string("unknown error")) +
                 "\n")
                    .c_str());
    }
}

void HeadlessGuard::Stop() {
    m_debug("Exit Wardlyn!\n");
    if (m_guard.Unprotect()) m_bound = false;
}

}  // namespace wardlyn
