#include "platform/service_restart.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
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
    return PolicyRestartsAfter(
        StringProperty(bus.get(), unitPath, "org.freedesktop.systemd1.Service", "Restart"), result);
}

}  // namespace wardlyn
