#include "bus/guard_service_bus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "arp/gateway_knowledge.h"
#include "bus/guard_bus_names.h"
#include "bus/refusal_log.h"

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

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";
// The bus driver answers at once unless it is flooded: a caller whose user
// it cannot say in this time is refused.
constexpr std::chrono::seconds kCallerLookupTimeout(10);

std::uint64_t Usec(std::chrono::microseconds duration) {
    return static_cast<std::uint64_t>(duration.count());
}

// The address and MAC of a Trust or Forget call; none when either is not
// what it must be. Read from the start, whoever read the call before.
std::optional<std::pair<std::uint32_t, MacAddress>> PairOf(sd_bus_message* call) {
    const char* address = nullptr;
    const char* mac = nullptr;
    if (sd_bus_message_rewind(call, true) < 0 ||
        sd_bus_message_read(call, "ss", &address, &mac) < 0) {
        return std::nullopt;
    }
    const auto parsedAddress = ParseIpv4(address);
    const auto parsedMac = ParseUnicastMac(mac);
    if (!parsedAddress || !parsedMac) return std::nullopt;
    return std::pair(*parsedAddress, *parsedMac);
}

std::string MemberOf(sd_bus_message* call) {
    const char* member = sd_bus_message_get_member(call);
    return member ? member : "?";
}

int Append(sd_bus_message* reply, const std::string& value) {
    return sd_bus_message_append(reply, "s", value.c_str());
}

int Append(sd_bus_message* reply, std::uint64_t value) {
    return sd_bus_message_append(reply, "t", value);
}

int Append(sd_bus_message* reply, const std::vector<std::string>& values) {
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& value : values) {
        if (r >= 0) r = Append(reply, value);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// a(ssas): each claimant's MAC, maker and evidence tokens.
int Append(sd_bus_message* reply, const std::vector<GuardStatus::Claimant>& claimants) {
    int r = sd_bus_message_open_container(reply, 'a', "(ssas)");
    for (const GuardStatus::Claimant& claimant : claimants) {
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ssas");
        if (r >= 0) r = Append(reply, claimant.mac);
        if (r >= 0) r = Append(reply, claimant.maker);
        if (r >= 0) r = Append(reply, claimant.evidence);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The bus's type of each kind of field, as Append writes it.
template <class T>
constexpr const char* kSignatureOf = nullptr;
template <>
constexpr const char* kSignatureOf<std::string> = "s";
template <>
constexpr const char* kSignatureOf<std::uint64_t> = "t";
template <>
constexpr const char* kSignatureOf<std::vector<std::string>> = "as";
template <>
constexpr const char* kSignatureOf<std::vector<GuardStatus::Claimant>> = "a(ssas)";

// One property: its name on the bus and the field of the status it shows,
// read by the getter and compared by Publish, so that a property cannot be
// published without its change signal.
struct Property {
    const char* name;
    const char* signature;
    int (*append)(sd_bus_message* reply, const GuardStatus& status);
    bool (*differs)(const GuardStatus& before, const GuardStatus& after);
};

template <class Field>
Field FieldOf(Field GuardStatus::*);

template <auto field>
constexpr Property Row(const char* name) {
    using Field = decltype(FieldOf(field));
    static_assert(kSignatureOf<Field> != nullptr, "a field the bus has no type for");
    return {name, kSignatureOf<Field>,
            [](sd_bus_message* reply, const GuardStatus& status) {
                return Append(reply, status.*field);
            },
            [](const GuardStatus& before, const GuardStatus& after) {
                return before.*field != after.*field;
            }};
}

constexpr Property kProperties[] = {
    Row<&GuardStatus::state>("State"),
    Row<&GuardStatus::description>("Description"),
    Row<&GuardStatus::gateway>("Gateway"),
    Row<&GuardStatus::gatewayMac>("GatewayMac"),
    Row<&GuardStatus::interfaceName>("Interface"),
    Row<&GuardStatus::contenders>("Contenders"),
    Row<&GuardStatus::claimants>("Claimants"),
    Row<&GuardStatus::forgedAnswers>("ForgedAnswers"),
    Row<&GuardStatus::attackerMacs>("AttackerMacs"),
    Row<&GuardStatus::repins>("Repins"),
    Row<&GuardStatus::contests>("Contests"),
};

GuardAnswer Run(const GuardServiceBus::Action& action) {
    if (!action) return {GuardRefusal::Failed, "the service does not offer this action"};
    return action();
}

GuardAnswer RunPair(const GuardServiceBus::PairAction& action, sd_bus_message* call) {
    if (!action) return {GuardRefusal::Failed, "the service does not offer this action"};
    const auto pair = PairOf(call);
    if (!pair) return {GuardRefusal::InvalidArgs, "no address and MAC"};
    return action(pair->first, pair->second);
}

}  // namespace

// One method that polkit is asked about: its arguments, its polkit action
// and what it does with the call's arguments.
struct GuardMethod {
    const char* name;
    const char* arguments;  // the signature of its input
    const char* polkitAction;
    GuardAnswer (*run)(const GuardServiceBus::Actions& actions, sd_bus_message* call);
};

namespace {

using Actions = GuardServiceBus::Actions;

constexpr GuardMethod kMethods[] = {
    {"Protect", "", kProtectAction,
     [](const Actions& actions, sd_bus_message*) { return Run(actions.protect); }},
    {"Lift", "", kLiftAction,
     [](const Actions& actions, sd_bus_message*) { return Run(actions.lift); }},
    {"Clear", "", kClearAction,
     [](const Actions& actions, sd_bus_message*) { return Run(actions.clear); }},
    {"Trust", "ss", kTrustAction,
     [](const Actions& actions, sd_bus_message* call) { return RunPair(actions.trust, call); }},
    {"Forget", "ss", kTrustAction,
     [](const Actions& actions, sd_bus_message* call) { return RunPair(actions.forget, call); }},
};

bool TakesPair(const GuardMethod& method) {
    return std::strcmp(method.arguments, "ss") == 0;
}

// polkit's details say that the person cancelled its agent's dialog.
bool DismissedIn(sd_bus_message* answer) {
    bool dismissed = false;
    if (sd_bus_message_enter_container(answer, 'a', "{ss}") < 0) return false;
    while (sd_bus_message_enter_container(answer, 'e', "ss") > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (sd_bus_message_read(answer, "ss", &key, &value) < 0) return dismissed;
        if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0) {
            dismissed = true;
        }
        if (sd_bus_message_exit_container(answer) < 0) return dismissed;
    }
    return dismissed;
}

// The bus's words for a polkit that is not there: nobody holds its name,
// and no service can be started for it.
bool PolkitIsMissing(const sd_bus_error* error) {
    return error && (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                     sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER));
}

}  // namespace

// A call that waits for polkit's answer; it keeps the call to answer it then.
struct GuardServiceBus::PendingCall {
    GuardServiceBus* owner = nullptr;
    sd_bus_message* call = nullptr;
    const GuardMethod* method = nullptr;
    uid_t uid = 0;
    sd_bus_slot* slot = nullptr;
    std::list<PendingCall>::iterator self;

    ~PendingCall() {
        sd_bus_slot_unref(slot);
        sd_bus_message_unref(call);
    }
};

// One connection that called: its user once the bus driver has said, and
// the calls that arrived before.
struct GuardServiceBus::Caller {
    GuardServiceBus* owner = nullptr;
    std::string name;
    bool known = false;        // the driver has answered
    std::optional<uid_t> uid;  // empty when it could not say
    sd_bus_slot* lookup = nullptr;
    std::vector<std::pair<sd_bus_message*, const GuardMethod*>> waiting;
    std::list<std::string>::iterator order;

    ~Caller() {
        sd_bus_slot_unref(lookup);
        for (const auto& [call, method] : waiting) sd_bus_message_unref(call);
    }
    bool Idle() const { return known && waiting.empty(); }
};

GuardServiceBus::GuardServiceBus(sd_bus* bus, Actions actions, Log log, CallLimits limits)
    : m_bus(bus), m_actions(std::move(actions)), m_log(std::move(log)), m_limits(limits) {}

GuardServiceBus::~GuardServiceBus() {
    m_pending.clear();
    m_callers.clear();
    sd_bus_slot_unref(m_object);
    sd_bus_flush_close_unref(m_bus);
}

template <std::size_t index>
int GuardServiceBus::OnGuarded(sd_bus_message* call, void* self, sd_bus_error*) {
    static_cast<GuardServiceBus*>(self)->Receive(call, kMethods[index]);
    return 1;
}

const sd_bus_vtable* GuardServiceBus::Vtable() {
    constexpr std::size_t kSize = 1 + std::size(kProperties) + std::size(kMethods) + 2;
    static const std::array<sd_bus_vtable, kSize> kVtable =
        []<std::size_t... index>(std::index_sequence<index...>) {
        std::array<sd_bus_vtable, kSize> vtable{};
        std::size_t at = 0;
        vtable[at++] = SD_BUS_VTABLE_START(0);
        for (const Property& property : kProperties) {
            vtable[at++] = SD_BUS_PROPERTY(property.name, property.signature, OnProperty, 0,
                                           SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
        }
        // Anyone may call; each call is authorised by polkit, not by the
        // bus (and so sd-bus never asks the bus about the caller itself).
        const sd_bus_message_handler_t handlers[] = {&OnGuarded<index>...};
        for (std::size_t method = 0; method < std::size(kMethods); ++method) {
            vtable[at++] = SD_BUS_METHOD(kMethods[method].name, kMethods[method].arguments, "",
                                         handlers[method], SD_BUS_VTABLE_UNPRIVILEGED);
        }
        // Read by anyone, as the properties are: no polkit.
        vtable[at++] =
            SD_BUS_METHOD("ListKnown", "", "a(ssstt)", OnListKnown, SD_BUS_VTABLE_UNPRIVILEGED);
        vtable[at++] = SD_BUS_VTABLE_END;
        return vtable;
    }
    (std::make_index_sequence<std::size(kMethods)>());
    return kVtable.data();
}

Result<std::unique_ptr<GuardServiceBus>> GuardServiceBus::Open(Actions actions, Log log,
                                                               CallLimits limits) {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) {
        return Fail(BusError("cannot connect to the system bus", r));
    }
    std::unique_ptr<GuardServiceBus> service(
        new GuardServiceBus(raw, std::move(actions), std::move(log), limits));
    if (const int r = sd_bus_add_object_vtable(raw, &service->m_object, kObjectPath, kInterface,
                                               Vtable(), service.get());
        r < 0) {
        return Fail(BusError("cannot export the object on the system bus", r));
    }
    // Not queued: a second service is refused, not made to wait behind the
    // first. These calls wait for the bus, once, before the loop runs.
    int r = sd_bus_request_name(raw, kServiceName, 0);
    if (r == -EACCES || r == -EPERM) {
        // The bus read its policy for our name before the package made our
        // user: once it reads it again, the name is ours.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(raw, kDriver, kDriverPath, kDriver, "ReloadConfig", &error, nullptr,
                               "") >= 0) {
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

Result<bool> GuardServiceBus::Process() {
    for (int done = 0; done < m_limits.workPerBatch; ++done) {
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) return Fail(BusError("the system bus connection ended", r));
        if (r == 0) return false;
    }
    return true;
}

void GuardServiceBus::Publish(const GuardStatus& status) {
    std::vector<const char*> changed;
    for (const Property& property : kProperties) {
        if (property.differs(m_status, status)) changed.push_back(property.name);
    }
    m_status = status;
    if (changed.empty()) return;
    changed.push_back(nullptr);
    (void)sd_bus_emit_properties_changed_strv(m_bus, kObjectPath, kInterface,
                                              const_cast<char**>(changed.data()));
}

int GuardServiceBus::OnProperty(sd_bus*, const char*, const char*, const char* property,
                                sd_bus_message* reply, void* self, sd_bus_error*) {
    const GuardStatus& status = static_cast<GuardServiceBus*>(self)->m_status;
    for (const Property& row : kProperties) {
        if (std::strcmp(row.name, property) == 0) return row.append(reply, status);
    }
    return -ENOENT;
}

GuardServiceBus::Caller* GuardServiceBus::CallerFor(const std::string& sender) {
    if (const auto found = m_callers.find(sender); found != m_callers.end()) {
        return found->second.get();
    }
    if (m_callers.size() >= m_limits.connections) {
        // The oldest connection that waits for nothing is forgotten; when
        // every one waits, the new one is refused.
        const auto idle =
            std::find_if(m_order.begin(), m_order.end(),
                         [&](const std::string& name) { return m_callers.at(name)->Idle(); });
        if (idle == m_order.end()) return nullptr;
        m_callers.erase(*idle);
        m_order.erase(idle);
    }
    auto caller = std::make_unique<Caller>();
    caller->owner = this;
    caller->name = sender;
    caller->order = m_order.insert(m_order.end(), sender);
    return m_callers.emplace(sender, std::move(caller)).first->second.get();
}

int GuardServiceBus::OnListKnown(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* service = static_cast<GuardServiceBus*>(self);
    // Bounded by the store's caps, whoever asks how often.
    const std::vector<Known> known =
        service->m_actions.listKnown ? service->m_actions.listKnown() : std::vector<Known>{};
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssstt)");
    for (const Known& entry : known) {
        if (r < 0) break;
        r = sd_bus_message_append(reply, "(ssstt)", entry.address.c_str(), entry.mac.c_str(),
                                  entry.standing.c_str(), entry.firstSeen, entry.lastSeen);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    if (r < 0)
        (void)sd_bus_reply_method_errorf(call, kFailedError, "cannot list: %s", strerror(-r));
    return 1;
}

void GuardServiceBus::Receive(sd_bus_message* call, const GuardMethod& method) {
    // Words that are no address and MAC are refused before anyone is asked.
    if (TakesPair(method) && !PairOf(call)) {
        (void)sd_bus_reply_method_errorf(call, ErrorNameOf(GuardRefusal::InvalidArgs),
                                         "%s takes an IPv4 address and a unicast MAC "
                                         "(\"192.0.2.1\", \"02:00:5e:00:02:01\")",
                                         method.name);
        return;
    }
    const char* sender = sd_bus_message_get_sender(call);
    if (sender == nullptr) {
        Refuse(call, std::nullopt, RefusalKind::CallerUnknown);
        return;
    }
    Caller* caller = CallerFor(sender);
    if (caller == nullptr) {
        Refuse(call, std::nullopt, RefusalKind::LimitsExceeded, "too many callers");
        return;
    }
    if (caller->known) {
        if (caller->uid) {
            Dispatch(call, method, *caller->uid);
        } else {
            Refuse(call, std::nullopt, RefusalKind::CallerUnknown);
        }
        return;
    }
    if (caller->waiting.size() >= m_limits.callsPerConnection) {
        Refuse(call, std::nullopt, RefusalKind::LimitsExceeded, "too many calls of one connection");
        return;
    }
    caller->waiting.emplace_back(sd_bus_message_ref(call), &method);
    if (caller->lookup != nullptr) return;
    // Who called, as the bus vouches for it, asked without waiting: the
    // driver's answer comes back through the loop like any message.
    sd_bus_message* question = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &question, kDriver, kDriverPath, kDriver,
                                           "GetConnectionUnixUser");
    if (r >= 0) r = sd_bus_message_append(question, "s", sender);
    if (r >= 0) {
        r = sd_bus_call_async(m_bus, &caller->lookup, question, OnCallerUid, caller,
                              Usec(kCallerLookupTimeout));
    }
    sd_bus_message_unref(question);
    // Not asked: its calls are refused as when the driver cannot say.
    if (r < 0) OnCallerUid(nullptr, caller, nullptr);
}

int GuardServiceBus::OnCallerUid(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto* caller = static_cast<Caller*>(data);
    GuardServiceBus* service = caller->owner;
    std::uint32_t uid = 0;
    caller->known = true;
    if (answer != nullptr && !sd_bus_message_is_method_error(answer, nullptr) &&
        sd_bus_message_read(answer, "u", &uid) >= 0) {
        caller->uid = static_cast<uid_t>(uid);
    }
    caller->lookup = sd_bus_slot_unref(caller->lookup);
    std::vector<std::pair<sd_bus_message*, const GuardMethod*>> waiting;
    waiting.swap(caller->waiting);
    const std::optional<uid_t> known = caller->uid;
    // The caller's entry is idle from here on and may go; only copies are used.
    for (const auto& [call, method] : waiting) {
        if (known) {
            service->Dispatch(call, *method, *known);
        } else {
            service->Refuse(call, std::nullopt, RefusalKind::CallerUnknown);
        }
        sd_bus_message_unref(call);
    }
    return 0;
}

void GuardServiceBus::Dispatch(sd_bus_message* call, const GuardMethod& method, uid_t uid) {
    // Root needs nobody's leave, as with systemd's own methods.
    if (uid == 0) {
        Answer(call, method);
        return;
    }
    if (const auto found = m_pendingByUser.find(uid);
        found != m_pendingByUser.end() && found->second >= m_limits.authorisationsPerUser) {
        Refuse(call, uid, RefusalKind::LimitsExceeded);
        return;
    }
    AskPolkit(call, method, uid);
}

void GuardServiceBus::AskPolkit(sd_bus_message* call, const GuardMethod& method, uid_t uid) {
    PendingCall& pending = m_pending.emplace_back();
    pending.owner = this;
    pending.call = sd_bus_message_ref(call);
    pending.method = &method;
    pending.uid = uid;
    pending.self = std::prev(m_pending.end());
    ++m_pendingByUser[uid];
    // polkit judges the caller by its bus name, which no process can take
    // over, rather than by a process id that could be reused. It may ask
    // the person for a password: its answer is awaited as long as the
    // window waits for ours.
    const std::uint32_t flags =
        sd_bus_message_get_allow_interactive_authorization(call) > 0 ? kAllowUserInteraction : 0;
    sd_bus_message* question = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &question, kPolkit, kPolkitPath, kPolkitInterface,
                                           "CheckAuthorization");
    if (r >= 0) {
        r = sd_bus_message_append(question, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                                  sd_bus_message_get_sender(call), method.polkitAction, 0, flags,
                                  "");
    }
    if (r >= 0) {
        r = sd_bus_call_async(m_bus, &pending.slot, question, OnPolkitAnswer, &pending,
                              Usec(kActionTimeout));
    }
    sd_bus_message_unref(question);
    if (r < 0) {
        Refuse(call, uid, RefusalKind::PolkitUnanswered, "polkit cannot be asked");
        if (--m_pendingByUser[uid] == 0) m_pendingByUser.erase(uid);
        m_pending.erase(pending.self);
    }
}

// polkit's answer (is_authorized, is_challenge, details): authorised; or the
// person cancelled the agent's dialog; or polkit would have asked for a
// password had an agent been there to ask; or it says no (a wrong password,
// a user who may not).
int GuardServiceBus::OnPolkitAnswer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto* pending = static_cast<PendingCall*>(data);
    GuardServiceBus* service = pending->owner;
    const uid_t uid = pending->uid;
    int authorised = 0;
    int challenge = 0;
    if (sd_bus_message_is_method_error(answer, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(answer);
        service->Refuse(
            pending->call, uid,
            PolkitIsMissing(error) ? RefusalKind::PolkitMissing : RefusalKind::PolkitUnanswered,
            error && error->message ? error->message : "error");
    } else if (sd_bus_message_enter_container(answer, 'r', "bba{ss}") < 0 ||
               sd_bus_message_read(answer, "bb", &authorised, &challenge) < 0) {
        service->Refuse(pending->call, uid, RefusalKind::PolkitUnreadable);
    } else if (authorised) {
        service->Answer(pending->call, *pending->method);
    } else if (DismissedIn(answer)) {
        service->Refuse(pending->call, uid, RefusalKind::Dismissed);
    } else {
        service->Refuse(pending->call, uid,
                        challenge ? RefusalKind::AuthenticationNeeded : RefusalKind::NotAuthorised);
    }
    if (--service->m_pendingByUser[uid] == 0) service->m_pendingByUser.erase(uid);
    service->m_pending.erase(pending->self);
    return 0;
}

void GuardServiceBus::Answer(sd_bus_message* call, const GuardMethod& method) {
    const GuardAnswer answer = method.run(m_actions, call);
    if (answer.Done()) {
        (void)sd_bus_reply_method_return(call, "");
        return;
    }
    const std::string words = answer.detail.empty() ? "refused" : answer.detail;
    (void)sd_bus_reply_method_errorf(call, ErrorNameOf(*answer.refusal), "%s", words.c_str());
}

void GuardServiceBus::Refuse(sd_bus_message* call, std::optional<uid_t> uid, RefusalKind kind,
                             const std::string& detail) {
    const char* sender = sd_bus_message_get_sender(call);
    if (m_log) {
        if (const auto line = m_refusals.LineFor(uid, MemberOf(call), kind, sender ? sender : "",
                                                 detail, Clock::now())) {
            m_log(*line);
        }
    }
    const std::string why =
        detail.empty() ? Describe(kind) : std::string(Describe(kind)) + ": " + detail;
    (void)sd_bus_reply_method_errorf(call, ErrorNameOf(kind), "%s", why.c_str());
}

}  // namespace wardlyn::bus
