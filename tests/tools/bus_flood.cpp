// A local user who floods the service with calls: several connections to
// the system bus (DBUS_SYSTEM_BUS_ADDRESS), each keeping a number of calls
// of one method in flight, and calling again the moment one is answered.
// It runs as whoever starts it; a test starts it as a user with no rights.
//
//   bus_flood [--connections N] [--in-flight K] [--method NAME] [--once]
//
// Prints "connected N" once every connection is up, then a line a second:
// "replies TOTAL ok N limits N denied N other N". With --once each
// connection sends its K calls once, a line "reply ERROR-NAME" (or
// "reply ok") is printed for each answer, and it exits once all came.

#include <poll.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bus/guard_bus_names.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace names = wardlyn::bus;

struct Counts {
    long ok = 0, limits = 0, denied = 0, other = 0;
    long Total() const { return ok + limits + denied + other; }
};

struct Flood {
    std::string method = "Lift";
    bool once = false;
    Counts counts;
    long awaited = 0;
};

Flood g_flood;

int Send(sd_bus* bus);

int OnReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* bus = static_cast<sd_bus*>(data);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    const char* name = error && error->name ? error->name : nullptr;
    if (name == nullptr) {
        ++g_flood.counts.ok;
    } else if (std::strcmp(name, "org.freedesktop.DBus.Error.LimitsExceeded") == 0) {
        ++g_flood.counts.limits;
    } else if (std::strcmp(name, "org.freedesktop.DBus.Error.AccessDenied") == 0) {
        ++g_flood.counts.denied;
    } else {
        ++g_flood.counts.other;
    }
    if (g_flood.once) {
        std::printf("reply %s\n", name ? name : "ok");
        std::fflush(stdout);
        --g_flood.awaited;
        return 0;
    }
    return Send(bus) < 0 ? 0 : 0;
}

int Send(sd_bus* bus) {
    // Floating slots: the call's answer comes to OnReply, nothing to keep.
    return sd_bus_call_method_async(bus, nullptr, names::kServiceName, names::kObjectPath,
                                    names::kInterface, g_flood.method.c_str(), OnReply, bus, "");
}

}  // namespace

int main(int argc, char** argv) {
    int connections = 8;
    int inFlight = 128;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--once") {
            g_flood.once = true;
        } else if (word == "--connections" && i + 1 < argc) {
            connections = std::atoi(argv[++i]);
        } else if (word == "--in-flight" && i + 1 < argc) {
            inFlight = std::atoi(argv[++i]);
        } else if (word == "--method" && i + 1 < argc) {
            g_flood.method = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bus_flood [--connections N] [--in-flight K] "
                         "[--method NAME] [--once]\n");
            return 2;
        }
    }
    std::vector<sd_bus*> buses;
    for (int c = 0; c < connections; ++c) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            std::fprintf(stderr, "bus_flood: no bus\n");
            return 2;
        }
        buses.push_back(bus);
        for (int k = 0; k < inFlight; ++k) {
            if (Send(bus) < 0) {
                std::fprintf(stderr, "bus_flood: cannot call\n");
                return 2;
            }
            ++g_flood.awaited;
        }
    }
    std::printf("connected %d\n", connections);
    std::fflush(stdout);
    auto nextReport = Clock::now() + std::chrono::seconds(1);
    while (!g_flood.once || g_flood.awaited > 0) {
        std::vector<pollfd> entries;
        for (sd_bus* bus : buses) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            entries.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
        }
        if (Clock::now() >= nextReport && !g_flood.once) {
            const Counts& n = g_flood.counts;
            std::printf("replies %ld ok %ld limits %ld denied %ld other %ld\n", n.Total(), n.ok,
                        n.limits, n.denied, n.other);
            std::fflush(stdout);
            nextReport += std::chrono::seconds(1);
        }
        if (poll(entries.data(), entries.size(), 100) < 0) break;
    }
    for (sd_bus* bus : buses) sd_bus_flush_close_unref(bus);
    return 0;
}
