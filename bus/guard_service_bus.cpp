#include "bus/guard_service_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bus/guard_bus_names.h"

namespace wardlyn::bus {

namespace {

constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user for a password.
constexpr std::uint32_t kAllowUserInteraction = 1;

Error BusError(const char* context, int result) {
    return Error{
        -result == EACCES || -result == EPERM ? ErrorKind::PermissionDenied : ErrorKind::System,
        -result, context};
}

// The caller's user, as the bus vouches for it; nothing when it is gone.
std::optional<uid_t> CallerUid(sd_bus_message* call) {
    sd_bus_creds* creds = nullptr;
    uid_t caller = 0;
    const bool known = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                       sd_bus_creds_get_euid(creds, &caller) >= 0;
    sd_bus_creds_unref(creds);
    return known ? std::optional<uid_t>(caller) : std::nullopt;
}

int AppendString(sd_bus_message* reply, const std::string& value) {
    return sd_bus_message_append(reply, "s", value.c_str());
}

}  // namespace

// A call that waits for polkit's answer; it keeps the call to answer it then.
struct GuardServiceBus::PendingCall {
    GuardServiceBus* owner = nullptr;
    sd_bus_message* call = nullptr;
    const Action* run = nullptr;
    sd_bus_slot* slot = nullptr;
    std::list<PendingCall>::iterator self;

    ~PendingCall() {
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(call);
    }
};

GuardServiceBus::GuardServiceBus(sd_bus* bus, Actions actions, Log log)
    : m_bus(bus), m_actions(std::move(actions)), m_log(std::move(log)) {}

GuardServiceBus::~GuardServiceBus() {
    m_pending.clear();
    sd_bus_slot_unref(m_object);
    sd_bus_flush_close_unref(m_bus);
}

Result<std::unique_ptr<GuardServiceBus>> GuardServiceBus::Open(Actions actions, Log log) {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("State", "s", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Description", "s", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Gateway", "s", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("GatewayMac", "s", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Interface", "s", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Contenders", "as", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("ForgedAnswers", "t", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Repins", "t", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Contests", "t", OnProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        // Anyone may call; each call is authorised by polkit, not by the bus.
        SD_BUS_METHOD("Protect", "", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Lift", "", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Clear", "", "", OnMethod, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) {
        return Fail(BusError("cannot connect to the system bus", r));
    }
    std::unique_ptr<GuardServiceBus> service(
        new GuardServiceBus(raw, std::move(actions), std::move(log)));
    if (const int r = sd_bus_add_object_vtable(raw, &service->m_object, kObjectPath, kInterface,
                                               kVtable, service.get());
        r < 0) {
        return Fail(BusError("cannot export the object on the system bus", r));
    }
    // Not queued: a second service is refused, not made to wait behind the first.
    int r = sd_bus_request_name(raw, kServiceName, 0);
    if (r == -EACCES || r == -EPERM) {
        // The bus read its policy for our name before the package made our
        // user: once it reads it again, the name is ours.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReloadConfig", &error, nullptr, "") >= 0) {
            r = sd_bus_request_name(raw, kServiceName, 0);
        }
        sd_bus_error_free(&error);
    }
    if (r < 0) {
        return Fail(BusError(r == -EEXIST ? "another process holds the bus name"
                                          : "the system bus refused the bus name",
                             r));
    }
    return service;
}

int GuardServiceBus::Fd() const {
    return sd_bus_get_fd(m_bus);
}

short GuardServiceBus::Events() const {
    const int events = sd_bus_get_events(m_bus);
    return static_cast<short>(events < 0 ? 0 : events);
}

std::optional<GuardServiceBus::Clock::time_point> GuardServiceBus::Deadline() const {
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(m_bus, &usec) < 0 || usec == UINT64_MAX) return std::nullopt;
    // sd-bus counts on CLOCK_MONOTONIC, as steady_clock does.
    return Clock::time_point(std::chrono::microseconds(usec));
}

Result<void> GuardServiceBus::Process() {
    for (;;) {
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) return Fail(BusError("the system bus connection ended", r));
        if (r == 0) return {};
    }
}

void GuardServiceBus::Publish(const GuardStatus& status) {
    std::vector<const char*> changed;
    const auto note = [&](bool differs, const char* name) {
        if (differs) changed.push_back(name);
    };
    note(status.state != m_status.state, "State");
    note(status.description != m_status.description, "Description");
    note(status.gateway != m_status.gateway, "Gateway");
    note(status.gatewayMac != m_status.gatewayMac, "GatewayMac");
    note(status.interfaceName != m_status.interfaceName, "Interface");
    note(status.contenders != m_status.contenders, "Contenders");
    note(status.forgedAnswers != m_status.forgedAnswers, "ForgedAnswers");
    note(status.repins != m_status.repins, "Repins");
    note(status.contests != m_status.contests, "Contests");
    m_status = status;
    if (changed.empty()) return;
    changed.push_back(nullptr);
    (void)sd_bus_emit_properties_changed_strv(m_bus, kObjectPath, kInterface,
                                              const_cast<char**>(changed.data()));
}

int GuardServiceBus::OnProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* reply, void* self, sd_bus_error*) {
    const GuardStatus& status = static_cast<GuardServiceBus*>(self)->m_status;
    const std::string_view name(property);
    if (name == "State") return AppendString(reply, status.state);
    if (name == "Description") return AppendString(reply, status.description);
    if (name == "Gateway") return AppendString(reply, status.gateway);
    if (name == "GatewayMac") return AppendString(reply, status.gatewayMac);
    if (name == "Interface") return AppendString(reply, status.interfaceName);
    if (name == "ForgedAnswers") return sd_bus_message_append(reply, "t", status.forgedAnswers);
    if (name == "Repins") return sd_bus_message_append(reply, "t", status.repins);
    if (name == "Contests") return sd_bus_message_append(reply, "t", status.contests);
    if (name == "Contenders") {
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& mac : status.contenders) {
            if (r >= 0) r = AppendString(reply, mac);
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    return -ENOENT;
}

int GuardServiceBus::OnMethod(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* service = static_cast<GuardServiceBus*>(self);
    const std::string_view method(sd_bus_message_get_member(call));
    if (method == "Protect")
        return service->Authorise(call, kProtectAction, service->m_actions.protect);
    if (method == "Lift") return service->Authorise(call, kLiftAction, service->m_actions.lift);
    return service->Authorise(call, kClearAction, service->m_actions.clear);
}

int GuardServiceBus::Authorise(sd_bus_message* call, const char* action, const Action& run) {
    // Root needs nobody's leave, as with systemd's own methods.
    if (CallerUid(call) == uid_t{0}) {
        Answer(call, run);
        return 1;
    }

    // polkit judges the caller by its bus name, which no process can take
    // over, rather than by a process id that could be reused.
    PendingCall& pending = m_pending.emplace_back();
    pending.owner = this;
    pending.call = sd_bus_message_ref(call);
    pending.run = &run;
    pending.self = std::prev(m_pending.end());
    const std::uint32_t flags =
        sd_bus_message_get_allow_interactive_authorization(call) > 0 ? kAllowUserInteraction : 0;
    const int r = sd_bus_call_method_async(
        m_bus, &pending.slot, kPolkit, kPolkitPath, kPolkitInterface, "CheckAuthorization",
        OnPolkitAnswer, &pending, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
        sd_bus_message_get_sender(call), action, 0, flags, "");
    if (r < 0) {
        Refuse(call, "polkit cannot be asked");
        m_pending.erase(pending.self);
    }
    return 1;
}

int GuardServiceBus::OnPolkitAnswer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto* pending = static_cast<PendingCall*>(data);
    GuardServiceBus* service = pending->owner;
    int authorised = 0;
    int challenge = 0;
    if (sd_bus_message_is_method_error(answer, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(answer);
        service->Refuse(pending->call, std::string("polkit did not answer: ") +
                                           (error && error->message ? error->message : "error"));
    } else if (sd_bus_message_enter_container(answer, 'r', "bba{ss}") < 0 ||
               sd_bus_message_read(answer, "bb", &authorised, &challenge) < 0) {
        service->Refuse(pending->call, "polkit's answer cannot be read");
    } else if (authorised) {
        service->Answer(pending->call, *pending->run);
    } else {
        service->Refuse(pending->call,
                        challenge ? "not authorised: authentication is needed" : "not authorised");
    }
    service->m_pending.erase(pending->self);
    return 0;
}

void GuardServiceBus::Answer(sd_bus_message* call, const Action& run) {
    const Result<void> done = run ? run() : Fail(ErrorKind::Unsupported, "no such action");
    if (done) {
        (void)sd_bus_reply_method_return(call, "");
    } else {
        (void)sd_bus_reply_method_errorf(call, kFailedError, "%s", done.error().Describe().c_str());
    }
}

void GuardServiceBus::Refuse(sd_bus_message* call, const std::string& why) {
    const std::optional<uid_t> caller = CallerUid(call);
    const std::string member = sd_bus_message_get_member(call);
    const std::string user = caller ? std::to_string(*caller) : "?";
    if (m_log && m_refusals.Allow(user + " " + member + " " + why, Clock::now())) {
        const char* sender = sd_bus_message_get_sender(call);
        m_log("Refused " + member + " from " + (sender ? sender : "?") + " (uid " + user +
              "): " + why);
    }
    (void)sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "%s", why.c_str());
}

}  // namespace wardlyn::bus
