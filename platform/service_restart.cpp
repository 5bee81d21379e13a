#include "platform/service_restart.h"

#include <signal.h>
#include <string.h>  // sigabbrev_np
#include <systemd/sd-bus.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace wardlyn {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A string property of an object of systemd's; empty when it cannot be read.
std::string StringProperty(sd_bus* bus, const std::string& path, const char* interface,
                           const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int read =
        sd_bus_get_property_string(bus, kSystemd, path.c_str(), interface, name, &error, &value);
    sd_bus_error_free(&error);
    if (read < 0) return {};
    std::string text(value);
    std::free(value);
    return text;
}

// The object path of the unit's job, empty when it has none.
std::string JobOf(sd_bus* bus, const std::string& unitPath) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int asked =
        sd_bus_get_property(bus, kSystemd, unitPath.c_str(), "org.freedesktop.systemd1.Unit", "Job",
                            &error, &raw, "(uo)");
    sd_bus_error_free(&error);
    if (asked < 0) return {};
    const Message reply(raw);
    std::uint32_t id = 0;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "(uo)", &id, &path) < 0 || id == 0) return {};
    return path;
}

// The unit of this process, as systemd sees it: PID 0 asks for the
// caller's own, by the bus's credentials. (Reading it from /proc would need
// /proc/1, which the service's sandbox hides.)
std::string OwnUnitPath(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int asked = sd_bus_call_method(bus, kSystemd, "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager", "GetUnitByPID", &error,
                                         &raw, "u", std::uint32_t{0});
    sd_bus_error_free(&error);
    if (asked < 0) return {};
    const Message reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0) return {};
    return path;
}

// The two lists of an exit status set property, "(aiai)": exit statuses,
// then signals. Both empty when it cannot be read.
struct ExitStatusSet {
    std::vector<int> statuses;
    std::vector<int> signals;
};

bool ReadInts(sd_bus_message* message, std::vector<int>& into) {
    if (sd_bus_message_enter_container(message, 'a', "i") < 0) return false;
    std::int32_t value = 0;
    int read = 0;
    while ((read = sd_bus_message_read(message, "i", &value)) > 0) into.push_back(value);
    return read == 0 && sd_bus_message_exit_container(message) >= 0;
}

ExitStatusSet ExitStatusProperty(sd_bus* bus, const std::string& unitPath, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int asked =
        sd_bus_get_property(bus, kSystemd, unitPath.c_str(), "org.freedesktop.systemd1.Service",
                            name, &error, &raw, "(aiai)");
    sd_bus_error_free(&error);
    if (asked < 0) return {};
    const Message reply(raw);
    ExitStatusSet set;
    if (sd_bus_message_enter_container(reply.get(), 'r', "aiai") < 0 ||
        !ReadInts(reply.get(), set.statuses) || !ReadInts(reply.get(), set.signals)) {
        return {};
    }
    return set;
}

// A whole number, or nothing for anything else.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// systemd names the signal without "SIG" ("TERM"); a number is taken too.
std::optional<int> SignalNumber(std::string_view name) {
    if (const auto number = Number(name)) return number;
    for (int signal = 1; signal < NSIG; ++signal) {
        const char* abbreviation = ::sigabbrev_np(signal);
        if (abbreviation != nullptr && name == abbreviation) return signal;
    }
    return std::nullopt;
}

bool Contains(const std::vector<int>& values, std::optional<int> value) {
    return value && std::find(values.begin(), values.end(), *value) != values.end();
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> values) {
    for (const std::string_view candidate : values) {
        if (value == candidate) return true;
    }
    return false;
}

}  // namespace

bool JobStartsAgain(std::string_view jobType) {
    return OneOf(jobType, {"restart", "try-restart"});
}

bool PolicyRestartsAfter(std::string_view policy, std::string_view result) {
    if (policy == "always" || policy == "on-failure") {
        return OneOf(result, {"exit-code", "signal", "core-dump", "timeout", "watchdog"});
    }
    if (policy == "on-abnormal")
        return OneOf(result, {"signal", "core-dump", "timeout", "watchdog"});
    if (policy == "on-abort") return OneOf(result, {"signal", "core-dump"});
    if (policy == "on-watchdog") return result == "watchdog";
    return false;
}

bool RestartFollowsEnd(const RestartSettings& settings, const ServiceEnd& end) {
    // Like systemd, the exit status counts for a process that exited, the
    // signal for one that was killed or dumped core.
    bool prevented = false;
    bool forced = false;
    if (end.exitCode == "exited") {
        const auto status = Number(end.exitStatus);
        prevented = Contains(settings.preventStatuses, status);
        forced = Contains(settings.forceStatuses, status);
    } else if (end.exitCode == "killed" || end.exitCode == "dumped") {
        const auto signal = SignalNumber(end.exitStatus);
        prevented = Contains(settings.preventSignals, signal);
        forced = Contains(settings.forceSignals, signal);
    }
    if (prevented) return false;
    // A clean end may be a stop by hand, which systemd never restarts: as
    // with Restart=, that is the job's to tell. After the start limit no
    // restart comes whatever the settings.
    if (forced && end.result != "success" && end.result != "start-limit-hit") return true;
    return PolicyRestartsAfter(settings.policy, end.result);
}

bool ServiceRestartFollows() {
    // systemd gives every process of a service its invocation; outside one
    // (a terminal, a desktop session) nothing starts again. Not taken from
    // the environment of a program with raised capabilities.
    if (::secure_getenv("INVOCATION_ID") == nullptr) return false;
    sd_bus* rawBus = nullptr;
    if (sd_bus_open_system(&rawBus) < 0) return false;
    const Bus bus(rawBus);
    const std::string unitPath = OwnUnitPath(bus.get());
    if (unitPath.empty()) return false;

    const std::string job = JobOf(bus.get(), unitPath);
    if (!job.empty() &&
        JobStartsAgain(StringProperty(bus.get(), job, "org.freedesktop.systemd1.Job", "JobType"))) {
        return true;
    }
    // Set by systemd only for the unit's stop commands.
    const char* result = ::secure_getenv("SERVICE_RESULT");
    if (result == nullptr) return false;
    const char* exitCode = ::secure_getenv("EXIT_CODE");
    const char* exitStatus = ::secure_getenv("EXIT_STATUS");
    const std::string policy =
        StringProperty(bus.get(), unitPath, "org.freedesktop.systemd1.Service", "Restart");
    ExitStatusSet prevent = ExitStatusProperty(bus.get(), unitPath, "RestartPreventExitStatus");
    ExitStatusSet force = ExitStatusProperty(bus.get(), unitPath, "RestartForceExitStatus");
    return RestartFollowsEnd({.policy = policy,
                              .preventStatuses = std::move(prevent.statuses),
                              .preventSignals = std::move(prevent.signals),
                              .forceStatuses = std::move(force.statuses),
                              .forceSignals = std::move(force.signals)},
                             {.result = result,
                              .exitCode = exitCode != nullptr ? exitCode : "",
                              .exitStatus = exitStatus != nullptr ? exitStatus : ""});
}

}  // namespace wardlyn
