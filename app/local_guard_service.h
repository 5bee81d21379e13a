#pragma once

// The window's own guard, for a window with the privileges to pin and no
// service to ask: the service's own loop (GuardLoop), run in this process and
// served from Qt's event loop by one notifier on the loop's descriptor. The
// window asks it as it asks the service, and shows its state the same way.

#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "app/guard_loop.h"
#include "app/guard_service.h"

namespace wardlyn {

class LocalGuardService final : public IGuardService {
public:
    static Result<std::unique_ptr<LocalGuardService>> Open(GuardLoopParts parts);

    // Takes the gateway: the start's steps the first time, the protection
    // asked for again after a Release.
    void Take();
    // The service took the gateway: the pins stay for it, and this guard
    // keeps still until Take.
    void Release();
    // The window ends: every pin of ours is lifted.
    void Leave();

    // True while this guard holds the gateway (taken, not released or left).
    bool Present() const override { return m_present; }
    const bus::GuardStatus& Status() const override { return m_status; }
    // Done at once: nothing here waits for anybody.
    void Ask(GuardAction action, Done done) override;
    void Trust(const std::string& address, const std::string& mac, Done done) override;
    void SetOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

    const GuardLoop& Loop() const { return *m_loop; }
    GuardLoop& Loop() { return *m_loop; }

private:
    explicit LocalGuardService(std::unique_ptr<GuardLoop> loop);
    void Published(const bus::GuardStatus& status);

    std::unique_ptr<GuardLoop> m_loop;
    QSocketNotifier m_notifier;
    bool m_started = false;
    bool m_present = false;
    bus::GuardStatus m_status;
    std::function<void()> m_onChange;
};

}  // namespace wardlyn
