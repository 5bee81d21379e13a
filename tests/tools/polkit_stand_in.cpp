// polkit's authority on a test's private bus, with a fixed answer: the
// actions named on the command line are authorised, any other is not. Each
// question is written to standard output as "ACTION SUBJECT-KIND NAME FLAGS",
// so that a test can see whom the service asked about.
//
//   DBUS_SYSTEM_BUS_ADDRESS=unix:path=... polkit_stand_in [--delay-ms N | --never] [ACTION...]
//
// ACTION=challenge refuses it as polkit does when it would ask for a
// password but no agent can (is_challenge); ACTION=dismissed as when the
// person cancelled the agent's dialog (the detail polkit.dismissed).
//
// --delay-ms answers N ms after the question, as polkit does while the
// person types the password; --never keeps every question unanswered.
//
// With --own NAME it only tries to take the bus name NAME, and exits 0 when
// the bus gave it, 1 when it refused: whether a user can pretend to be a
// service.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::set<std::string> g_allowed;
// Refused actions answered otherwise than with a plain no.
std::map<std::string, std::string> g_refusals;
std::chrono::milliseconds g_delay{0};
bool g_never = false;

// The questions whose answers are due later, oldest first.
struct Delayed {
    Clock::time_point due;
    sd_bus_message* reply;
};
std::deque<Delayed> g_delayed;

// Reads the subject (sa{sv}): its kind and its "name" detail.
int ReadSubject(sd_bus_message* call, std::string& kind, std::string& name) {
    const char* text = nullptr;
    int r = sd_bus_message_enter_container(call, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_read(call, "s", &text);
    if (r < 0) return r;
    kind = text;
    if ((r = sd_bus_message_enter_container(call, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(call, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(call, "s", &key)) < 0) return r;
        if (std::strcmp(key, "name") == 0) {
            if ((r = sd_bus_message_read(call, "v", "s", &text)) < 0) return r;
            name = text;
        } else if ((r = sd_bus_message_skip(call, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    return sd_bus_message_exit_container(call);
}

int CheckAuthorization(sd_bus_message* call, void*, sd_bus_error*) {
    std::string kind, name;
    int r = ReadSubject(call, kind, name);
    const char* action = nullptr;
    if (r >= 0) r = sd_bus_message_read(call, "s", &action);
    if (r >= 0) r = sd_bus_message_skip(call, "a{ss}");
    std::uint32_t flags = 0;
    if (r >= 0) r = sd_bus_message_read(call, "u", &flags);
    if (r < 0) return r;
    std::printf("%s %s %s %u\n", action, kind.c_str(), name.c_str(), flags);
    std::fflush(stdout);
    const int authorised = g_allowed.contains(action) ? 1 : 0;
    const auto refusal = g_refusals.find(action);
    const std::string how = refusal == g_refusals.end() ? "" : refusal->second;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "bba{ss}");
    if (r >= 0) r = sd_bus_message_append(reply, "bb", authorised, how == "challenge" ? 1 : 0);
    if (r >= 0 && how == "dismissed") {
        r = sd_bus_message_append(reply, "a{ss}", 1, "polkit.dismissed", "true");
    } else if (r >= 0) {
        r = sd_bus_message_append(reply, "a{ss}", 0);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r < 0) {
        sd_bus_message_unref(reply);
        return r;
    }
    if (g_never || g_delay.count() > 0) {
        // Kept until due (never, for --never).
        g_delayed.push_back({Clock::now() + g_delay, reply});
        return 1;
    }
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

const sd_bus_vtable kAuthority[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", CheckAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        std::fprintf(stderr, "polkit_stand_in: no bus\n");
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "--own") == 0) {
        const int r = sd_bus_request_name(bus, argv[2], 0);
        std::printf("%s\n", r >= 0 ? "owned" : std::strerror(-r));
        sd_bus_flush_close_unref(bus);
        return r >= 0 ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--never") == 0) {
            g_never = true;
        } else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) {
            g_delay = std::chrono::milliseconds(std::atol(argv[++i]));
        } else if (const char* equals = std::strchr(argv[i], '=')) {
            g_refusals[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] =
                equals + 1;
        } else {
            g_allowed.insert(argv[i]);
        }
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", kAuthority, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0) < 0) {
        std::fprintf(stderr, "polkit_stand_in: cannot serve the authority\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        while (!g_never && !g_delayed.empty() && g_delayed.front().due <= Clock::now()) {
            (void)sd_bus_send(bus, g_delayed.front().reply, nullptr);
            sd_bus_message_unref(g_delayed.front().reply);
            g_delayed.pop_front();
        }
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 0;  // the bus went away
        if (r > 0) continue;
        std::uint64_t wait = UINT64_MAX;
        if (!g_never && !g_delayed.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::microseconds>(g_delayed.front().due - Clock::now());
            wait = static_cast<std::uint64_t>(std::max<std::int64_t>(0, left.count()));
        }
        if (sd_bus_wait(bus, wait) < 0) return 0;
    }
}
