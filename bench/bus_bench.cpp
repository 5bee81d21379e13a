// The service as a window meets it on the system bus, in a lab of network
// namespaces with the real program on a bus of its own:
//
//   lift    from a call of Lift (what 取消保护 sends) to the gateway's entry
//           changing in the kernel, seen by a netlink listener;
//   protect the same for Protect (保护网关), which asks the gateway first;
//   signal  from that change to the client's receipt of the service's
//           PropertiesChanged signal for State (what the window shows).
//
//   bus_bench WARDLYN [--rounds N]
//
// Prints one "RESULT name value" line per figure (milliseconds) for
// bench/run.sh. Root only.

#include <linux/neighbour.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/guard_bus_names.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/container.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"
#include "tests/tools/private_bus.h"

namespace {

using namespace std::chrono_literals;
using wardlyn::lab::Host;
using wardlyn::lab::WatchClock;
namespace bus = wardlyn::bus;

// Keeps the fraction: 1500 microseconds come out as 1.5, where a cast to whole milliseconds would
// give 1.
double Ms(WatchClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty, since
// both the middle and the last element are read. With an even count the median is the upper of the
// two middle values: for 10 samples that is index 5, the sixth smallest.
void Report(const char* name, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("RESULT %s_median_ms %.3f\n", name, values[values.size() / 2]);
    std::printf("RESULT %s_worst_ms %.3f\n", name, values.back());
}

// A client of the bus that notes when the service said its State changed.
struct StateSignals {
    // Empty until a State change is handled in the current round. Run clears it before each call,
    // so a signal from the previous round cannot end the wait early.
    std::optional<WatchClock::time_point> last;

    // PropertiesChanged carries the interface name, then a dictionary of changed properties, and
    // the reads must follow that order. Returning 0 on every path, malformed messages included,
    // keeps the connection dispatching. The self pointer is the one Run gave to
    // sd_bus_match_signal.
    static int On(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0) return 0;
        if (std::string(interface) != bus::kInterface) return 0;
        // Only a change that names State.
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
        // Entering an entry yields 0 at the end of the array, which ends the loop when State is
        // not among the changes.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) return 0;
            if (std::string(name) == "State") {
                static_cast<StateSignals*>(self)->last = WatchClock::now();
                return 0;
            }
            // The value has to be skipped before the entry can be left, because sd-bus refuses to
            // exit a container that still has unread content.
            sd_bus_message_skip(message, "v");
            sd_bus_message_exit_container(message);
        }
        return 0;
    }
};

// Returns 0 only after all rounds succeeded and the figures were printed; everything else gives 1.
int Run(const std::string& wardlyn, int rounds) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bus_bench: needs root for its network namespaces\n");
        return 1;
    }
    auto lab = wardlyn::lab::NetnsLab::Create({});
    if (!lab) {
        std::fprintf(stderr, "bus_bench: %s\n", lab.error().c_str());
        return 1;
    }
    auto watch = wardlyn::lab::NeighbourWatch::Open(lab->Ns(Host::Pc));
    if (!watch) {
        std::fprintf(stderr, "bus_bench: %s\n", watch.error().c_str());
        return 1;
    }
    char folder[] = "/tmp/wardlyn-busbench-XXXXXX";
    // mkdtemp writes the final name into the array and opens the folder to its owner only, so the
    // mode is widened afterwards for processes running under other users.
    if (::mkdtemp(folder) == nullptr) return 1;
    ::chmod(folder, 0755);
    const std::filesystem::path root(folder);
    int status = 1;
    {
        // The inner block makes the client, service and bus end, in that order, before the folder
        // with the log is removed.
        auto privateBus = wardlyn::lab::PrivateSystemBus::Start(root);
        if (!privateBus) {
            std::fprintf(stderr, "bus_bench: %s\n", privateBus.error().c_str());
            std::filesystem::remove_all(root);
            return 1;
        }
        wardlyn::lab::LabProcess service =
            lab->Spawn(Host::Pc, {"env", privateBus->Environment(), wardlyn, "--headless", "--bus"},
                       (root / "service.log").string());
        const std::string gatewayMac = lab->MacOf(Host::Gateway);
        // The first round is a Lift, which can only show a change if the service has already
        // pinned the gateway.
        const bool pinned =
            wardlyn::testing::WaitFor([&] { return wardlyn::lab::GatewayPinned(*lab); }, 20s);

        sd_bus* client = nullptr;
        StateSignals signals;
        // The chain stops at the first step that fails, which leaves connected false, skips the
        // rounds and keeps the status at 1. Address and bus-client mode must be set before the
        // start.
        bool connected = pinned && sd_bus_new(&client) >= 0 &&
                         sd_bus_set_address(client, privateBus->Address().c_str()) >= 0 &&
                         sd_bus_set_bus_client(client, 1) >= 0 && sd_bus_start(client) >= 0 &&
                         sd_bus_match_signal(client, nullptr, bus::kServiceName, bus::kObjectPath,
                                             "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                             StateSignals::On, &signals) >= 0;
        std::vector<double> lifts, protects, shown;
        // Even rounds lift and odd rounds protect, so each call undoes the one before and always
        // has something to change. With 10 rounds the loop runs 20 times and collects ten samples
        // of each kind.
        for (int round = 0; connected && round < rounds * 2; ++round) {
            const bool lift = round % 2 == 0;
            signals.last.reset();
            // Taken before the call, so the figure covers the request's trip over the bus as well
            // as the service's own work.
            const auto asked = WatchClock::now();
            sd_bus_error error = SD_BUS_ERROR_NULL;
            // This blocks until the reply comes. A signal that arrives meanwhile is queued by
            // sd-bus and reaches the callback only through sd_bus_process below.
            const int called =
                sd_bus_call_method(client, bus::kServiceName, bus::kObjectPath, bus::kInterface,
                                   lift ? "Lift" : "Protect", &error, nullptr, "");
            sd_bus_error_free(&error);
            // A lift counts once the gateway's entry is reported without the permanent flag; a
            // protect counts only when the entry is pinned to the gateway's real MAC, so a pin to
            // another address does not pass.
            const auto changed =
                watch->WaitForEvent(asked, 3s, [&](const wardlyn::lab::NeighbourEvent& event) {
                    if (!event.IsNeighbour() || event.ip != wardlyn::lab::kGatewayIp) return false;
                    return lift ? (event.state & NUD_PERMANENT) == 0
                                : event.PinsTo(wardlyn::lab::kGatewayIp, gatewayMac);
                });
            const auto deadline = WatchClock::now() + 3s;
            // Sleeps only when nothing was left to process, and for at most 10000 microseconds, so
            // the deadline is checked again about every 10 ms.
            while (!signals.last && WatchClock::now() < deadline) {
                if (sd_bus_process(client, nullptr) == 0) sd_bus_wait(client, 10000);
            }
            // The message names the first of the three steps that was missed. One failure ends the
            // run without figures, because a median over the remaining rounds would hide it.
            if (called < 0 || !changed || !signals.last) {
                std::fprintf(stderr, "bus_bench: round %d: %s did not %s\n%s", round,
                             lift ? "Lift" : "Protect",
                             called < 0 ? "answer"
                             : !changed ? "change the entry"
                                        : "signal",
                             wardlyn::testing::ReadFile(root / "service.log").c_str());
                connected = false;
                break;
            }
            (lift ? lifts : protects).push_back(Ms(*changed - asked));
            shown.push_back(Ms(*signals.last - *changed));
        }
        // Accepts null, so this also holds when the client was never created.
        sd_bus_flush_close_unref(client);
        if (connected && !lifts.empty()) {
            Report("bus_lift_to_kernel", lifts);
            Report("bus_protect_to_kernel", protects);
            Report("bus_change_to_signal", shown);
            status = 0;
        }
    }
    std::filesystem::remove_all(root);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bus_bench WARDLYN [--rounds N]\n");
        return 2;
    }
    int rounds = 10;
    // Options are read in pairs, so a last flag without a value is ignored. Text that is not a
    // number gives 0 and is raised to 1, which keeps the sample lists from being empty.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    return Run(argv[1], rounds);
}
