#pragma once

// The service's side of the D-Bus API: the object with the protection's
// state, the window's three actions, a person's word on the gateway's MAC
// (Trust, Forget) and the list of what is known (ListKnown), on the system
// bus under the service's name.
// The service is the one privileged process; windows are its clients and
// need no capabilities. Any local user can call, so nothing a caller does
// may hold up the service's loop or grow its memory without bound:
//   - the bus is never called synchronously: the caller's user is asked of
//     the bus driver once per connection, asynchronously, and kept in a
//     bounded table; polkit is asked asynchronously about each call of a
//     user other than root;
//   - a connection has a few calls waiting for its user at most, a user a
//     few waiting for polkit; calls beyond are refused at once with
//     org.freedesktop.DBus.Error.LimitsExceeded;
//   - Process() does a small, bounded amount of work, so that the loop can
//     serve the network between two batches.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "arp/ip_types.h"

#include "bus/guard_answer.h"
#include "bus/guard_status.h"
#include "bus/refusal_log.h"
#include "platform/error.h"

namespace wardlyn::bus {

// One method of the object that polkit is asked about (guard_service_bus.cpp).
struct GuardMethod;

// The bounds on what callers can make the service hold.
struct CallLimits {
    // Calls of one connection waiting for the bus to say who it is.
    std::size_t callsPerConnection = 4;
    // Calls of one user (other than root) waiting for polkit's answer.
    std::size_t authorisationsPerUser = 4;
    // Connections whose user the service keeps; beyond, the oldest idle one
    // is forgotten (and asked again if it calls again).
    std::size_t connections = 1024;
    // Units of the bus's work (sd_bus_process steps) per Process().
    int workPerBatch = 8;
};

class GuardServiceBus {
public:
    using Clock = std::chrono::steady_clock;
    // What an action answers is what the caller is told: done, or its one
    // reason, as a named error.
    using Action = std::function<GuardAnswer()>;
    // An address (network order) and a unicast MAC, checked before polkit
    // is asked.
    using PairAction = std::function<GuardAnswer(std::uint32_t address, const MacAddress& mac)>;
    // One line of ListKnown: address, MAC with colons, standing
    // ("declared", "trusted", "corroborated", "tentative"), first and last
    // seen in unix seconds (0 for a declared MAC).
    struct Known {
        std::string address;
        std::string mac;
        std::string standing;
        std::uint64_t firstSeen = 0;
        std::uint64_t lastSeen = 0;
    };
    struct Actions {
        Action protect;  // 保护网关
        Action lift;     // 取消保护
        Action clear;    // 清空列表
        PairAction trust;
        PairAction forget;
        std::function<std::vector<Known>()> listKnown;  // anyone may read it
    };
    // Where refused calls are told, for the administrator.
    using Log = std::function<void(const std::string& line)>;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS where set),
    // exports the object and takes the service's name; fails when another
    // process holds the name or the bus's policy refuses it.
    static Result<std::unique_ptr<GuardServiceBus>> Open(Actions actions, Log log = {},
                                                         CallLimits limits = {});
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
    // Handles at most CallLimits::workPerBatch units of pending work (calls,
    // answers, writes). True when work may be left, so that the loop comes
    // back at once; an error means the connection is gone.
    Result<bool> Process();

    // The object's vtable, made from the tables of its properties and
    // methods (guard_service_bus.cpp): each name is written once there.
    static const sd_bus_vtable* Vtable();

private:
    struct PendingCall;
    struct Caller;
    GuardServiceBus(sd_bus* bus, Actions actions, Log log, CallLimits limits);

    // One handler per authorised method, the index of its row.
    template <std::size_t method>
    static int OnGuarded(sd_bus_message* call, void* self, sd_bus_error* error);
    static int OnListKnown(sd_bus_message* call, void* self, sd_bus_error* error);
    static int OnProperty(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* self,
                          sd_bus_error* error);
    static int OnCallerUid(sd_bus_message* answer, void* caller, sd_bus_error* error);
    static int OnPolkitAnswer(sd_bus_message* answer, void* pending, sd_bus_error* error);
    void Receive(sd_bus_message* call, const GuardMethod& method);
    Caller* CallerFor(const std::string& sender);
    void Dispatch(sd_bus_message* call, const GuardMethod& method, uid_t uid);
    void AskPolkit(sd_bus_message* call, const GuardMethod& method, uid_t uid);
    void Answer(sd_bus_message* call, const GuardMethod& method);
    void Refuse(sd_bus_message* call, std::optional<uid_t> uid, RefusalKind kind,
                const std::string& detail = {});

    sd_bus* m_bus;
    sd_bus_slot* m_object = nullptr;
    Actions m_actions;
    Log m_log;
    CallLimits m_limits;
    RefusalLog m_refusals;
    GuardStatus m_status;
    // By unique name, which a bus never gives twice; oldest first in m_order.
    std::map<std::string, std::unique_ptr<Caller>> m_callers;
    std::list<std::string> m_order;
    std::list<PendingCall> m_pending;  // calls waiting for polkit's answer
    std::map<uid_t, std::size_t> m_pendingByUser;
};

}  // namespace wardlyn::bus
