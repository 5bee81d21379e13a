#pragma once

// The service's side of the D-Bus API: the object with the protection's
// state and the three actions, on the system bus under the service's name.
// The service is the one privileged process; windows are its clients and
// need no capabilities. A caller other than root is asked about to polkit
// for each call, without blocking the service's loop: the call is answered
// when polkit has answered.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>

#include "arp/report_limiter.h"
#include "bus/guard_status.h"
#include "platform/error.h"

namespace wardlyn::bus {

class GuardServiceBus {
public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<Result<void>()>;
    struct Actions {
        Action protect;  // 保护网关
        Action lift;     // 取消保护
        Action clear;    // 清空列表
    };
    // Where refused calls are told, for the administrator.
    using Log = std::function<void(const std::string& line)>;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS where set),
    // exports the object and takes the service's name; fails when another
    // process holds the name or the bus's policy refuses it.
    static Result<std::unique_ptr<GuardServiceBus>> Open(Actions actions, Log log = {});
    ~GuardServiceBus();
    GuardServiceBus(const GuardServiceBus&) = delete;
    GuardServiceBus& operator=(const GuardServiceBus&) = delete;

    // The state as it is now; the properties that changed are signalled.
    void Publish(const GuardStatus& status);
    const GuardStatus& Published() const { return m_status; }

    // For the loop's poll: the connection's descriptor, the events it waits
    // for, and when it must be processed even without any.
    int Fd() const;
    short Events() const;
    std::optional<Clock::time_point> Deadline() const;
    // Handles whatever is pending: calls, polkit's answers, and the writes.
    // An error means the connection is gone.
    Result<void> Process();

private:
    struct PendingCall;
    GuardServiceBus(sd_bus* bus, Actions actions, Log log);

    static int OnMethod(sd_bus_message* call, void* self, sd_bus_error* error);
    static int OnProperty(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* self,
                          sd_bus_error* error);
    static int OnPolkitAnswer(sd_bus_message* answer, void* pending, sd_bus_error* error);
    int Authorise(sd_bus_message* call, const char* action, const Action& run);
    void Answer(sd_bus_message* call, const Action& run);
    void Refuse(sd_bus_message* call, const std::string& why);

    sd_bus* m_bus;
    sd_bus_slot* m_object = nullptr;
    Actions m_actions;
    Log m_log;
    // Any local user can call: one line a minute for the same refusal of the
    // same user, so that calls in a loop cannot flood the journal.
    ReportLimiter m_refusals{std::chrono::minutes(1)};
    GuardStatus m_status;
    std::list<PendingCall> m_pending;  // calls waiting for polkit's answer
};

}  // namespace wardlyn::bus
