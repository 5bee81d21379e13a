// The service under a local user's flood of bus calls, in a lab of network
// namespaces with the real program on a bus of its own and a polkit that
// never answers (the user's authorisations wait for ever):
//
//   repin   from an entry tampered with (the attacker's MAC written into the
//           gateway's entry) to the pin written back, both seen by a netlink
//           listener; without a flood, then with one;
//   alive   the WATCHDOG=1 notifications of the loop's ticks during the flood;
//   cpu     the service's CPU time during the flood, in % of one core;
//   rss     the service's peak resident memory, after the flood;
//   root    how long root's Lift waits for its answer at the flood's end.
//
//   bus_flood_bench WARDLYN [--rounds N] [--connections C] [--in-flight K]
//                   [--flood-seconds S]
//
// Prints one "RESULT name value" line per figure for bench/run.sh. Root only.

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/guard_bus_names.h"
#include "tests/fixtures/test_files.h"
#include "tests/tools/container.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"
#include "tests/tools/private_bus.h"
#include "tests/tools/watchdog_socket.h"

namespace {

using namespace std::chrono_literals;
using wardlyn::lab::Host;
using wardlyn::lab::NeighbourEvent;
using wardlyn::lab::WatchClock;
namespace fs = std::filesystem;

struct Settings {
    int rounds = 20;
    int connections = 50;
    int inFlight = 128;
    int floodSeconds = 20;
};

double Ms(WatchClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void Result(const std::string& name, double value) {
    std::printf("RESULT %s %.3f\n", name.c_str(), value);
}

// How long root's call of method takes to be answered, in ms; negative when
// it failed.
double RootCallMs(const std::string& address, const char* method) {
    sd_bus* client = nullptr;
    const bool connected = sd_bus_new(&client) >= 0 &&
                           sd_bus_set_address(client, address.c_str()) >= 0 &&
                           sd_bus_set_bus_client(client, 1) >= 0 && sd_bus_start(client) >= 0;
    const auto asked = WatchClock::now();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int called =
        connected
            ? sd_bus_call_method(client, wardlyn::bus::kServiceName, wardlyn::bus::kObjectPath,
                                 wardlyn::bus::kInterface, method, &error, nullptr, "")
            : -1;
    const double took = Ms(WatchClock::now() - asked);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(client);
    return called < 0 ? -1 : took;
}

// The process's CPU time (user and system) and its peak resident memory.
struct Usage {
    double cpuSeconds = 0;
    long peakKib = 0;
    long rssKib = 0;
};

Usage UsageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command's closing parenthesis: utime and stime
    // are the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::atof(field.c_str());
    }
    usage.cpuSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) usage.peakKib = std::atol(line.c_str() + 6);
        if (line.starts_with("VmRSS:")) usage.rssKib = std::atol(line.c_str() + 6);
    }
    return usage;
}

class Bench {
public:
    Bench(wardlyn::lab::NetnsLab& lab, wardlyn::lab::NeighbourWatch& watch)
        : m_lab(lab),
          m_watch(watch),
          m_gatewayMac(lab.MacOf(Host::Gateway)),
          m_attackerMac(lab.MacOf(Host::Attacker)) {}

    // Tampers with the pin rounds times; the times until it was back, or
    // nothing for a round in which it did not come back within 2 s.
    std::vector<double> Repins(int rounds, int& neverBack) {
        std::vector<double> back;
        for (int round = 0; round < rounds; ++round) {
            const auto since = WatchClock::now();
            m_lab.RunIn(Host::Pc, std::string("ip neigh replace ") + wardlyn::lab::kGatewayIp +
                                      " lladdr " + m_attackerMac + " dev eth0 nud reachable");
            const auto tampered = m_watch.WaitForEvent(since, 2s, [&](const NeighbourEvent& e) {
                return e.IsNeighbour() && e.ip == wardlyn::lab::kGatewayIp &&
                       e.mac == m_attackerMac;
            });
            const auto pinned =
                tampered ? m_watch.WaitForEvent(*tampered, 2s,
                                                [&](const NeighbourEvent& e) {
                                                    return e.PinsTo(wardlyn::lab::kGatewayIp,
                                                                    m_gatewayMac);
                                                })
                         : std::nullopt;
            if (!pinned) {
                ++neverBack;
                // Given a while to come back, so that the next round starts pinned.
                wardlyn::testing::WaitFor([&] { return wardlyn::lab::GatewayPinned(m_lab); }, 5s);
                continue;
            }
            back.push_back(Ms(*pinned - *tampered));
            std::this_thread::sleep_for(50ms);
        }
        return back;
    }

    static void Report(const std::string& name, std::vector<double> values, int neverBack) {
        Result(name + "_never_back", neverBack);
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        Result(name + "_median_ms", values[values.size() / 2]);
        Result(name + "_worst_ms", values.back());
    }

private:
    wardlyn::lab::NetnsLab& m_lab;
    wardlyn::lab::NeighbourWatch& m_watch;
    std::string m_gatewayMac;
    std::string m_attackerMac;
};

int Run(const std::string& wardlyn, const Settings& settings) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bus_flood_bench: needs root for its network namespaces\n");
        return 1;
    }
    auto lab = wardlyn::lab::NetnsLab::Create({});
    if (!lab) {
        std::fprintf(stderr, "bus_flood_bench: %s\n", lab.error().c_str());
        return 1;
    }
    auto watch = wardlyn::lab::NeighbourWatch::Open(lab->Ns(Host::Pc));
    if (!watch) {
        std::fprintf(stderr, "bus_flood_bench: %s\n", watch.error().c_str());
        return 1;
    }
    char folder[] = "/tmp/wardlyn-floodbench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    ::chmod(folder, 0755);
    const fs::path root(folder);
    int status = 1;
    {
        auto privateBus = wardlyn::lab::PrivateSystemBus::Start(root);
        wardlyn::lab::WatchdogSocket notify(root / "notify");
        if (!privateBus || !notify.Bound() || !privateBus->StartPolkit({}, std::nullopt).empty()) {
            std::fprintf(stderr, "bus_flood_bench: no bus, notify socket or polkit stand-in\n");
            fs::remove_all(root);
            return 1;
        }
        wardlyn::lab::LabProcess service = lab->Spawn(
            Host::Pc,
            {"env", privateBus->Environment(), "NOTIFY_SOCKET=" + (root / "notify").string(),
             wardlyn, "--headless", "--bus"},
            (root / "service.log").string());
        Bench bench(*lab, *watch);
        if (wardlyn::testing::WaitFor([&] { return wardlyn::lab::GatewayPinned(*lab); }, 20s)) {
            int quietNever = 0;
            const auto quiet = bench.Repins(settings.rounds, quietNever);
            const Usage before = UsageOf(service.Pid());

            const fs::path floodLog = root / "flood.log";
            const wardlyn::lab::LabProcess flood = privateBus->StartFlood(
                {.connections = settings.connections, .inFlight = settings.inFlight}, floodLog);
            const auto floodStart = WatchClock::now();
            const bool underWay = wardlyn::testing::WaitFor(
                [&] {
                    return wardlyn::testing::ReadFile(floodLog).find("connected") !=
                           std::string::npos;
                },
                30s);
            notify.TakeAlive();
            const auto measured = WatchClock::now();
            int floodNever = 0;
            const auto flooded = bench.Repins(settings.rounds, floodNever);
            while (WatchClock::now() < floodStart + std::chrono::seconds(settings.floodSeconds)) {
                std::this_thread::sleep_for(100ms);
            }
            // Another user's call, served beside the flood (the pin goes).
            const double rootLift = RootCallMs(privateBus->Address(), "Lift");
            const Usage after = UsageOf(service.Pid());
            const double seconds =
                std::chrono::duration<double>(WatchClock::now() - floodStart).count();
            const int alive = notify.TakeAlive();
            const double aliveSeconds =
                std::chrono::duration<double>(WatchClock::now() - measured).count();
            std::string floodLines = wardlyn::testing::ReadFile(floodLog);
            const auto last = floodLines.rfind("replies ");
            std::printf(
                "flood: %d connections x %d calls in flight, %.1f s; %s", settings.connections,
                settings.inFlight, seconds,
                last == std::string::npos ? "no replies\n" : floodLines.substr(last).c_str());
            if (!underWay) std::fprintf(stderr, "bus_flood_bench: the flood never started\n");
            Bench::Report("repin_quiet", quiet, quietNever);
            Bench::Report("repin_flood", flooded, floodNever);
            Result("flood_seconds", seconds);
            Result("flood_root_lift_ms", rootLift);
            Result("flood_watchdog_notifications", alive);
            Result("flood_watchdog_expected", aliveSeconds / 3.0);
            Result("flood_cpu_percent", 100 * (after.cpuSeconds - before.cpuSeconds) / seconds);
            Result("flood_rss_kib", static_cast<double>(after.rssKib));
            Result("flood_peak_rss_kib", static_cast<double>(after.peakKib));
            Result("quiet_peak_rss_kib", static_cast<double>(before.peakKib));
            status = underWay ? 0 : 1;
        } else {
            std::fprintf(stderr, "bus_flood_bench: never pinned\n%s",
                         wardlyn::testing::ReadFile(root / "service.log").c_str());
        }
    }
    fs::remove_all(root);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bus_flood_bench WARDLYN [--rounds N] [--connections C] "
                     "[--in-flight K] [--flood-seconds S]\n");
        return 2;
    }
    Settings settings;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--rounds") settings.rounds = value;
        if (option == "--connections") settings.connections = value;
        if (option == "--in-flight") settings.inFlight = value;
        if (option == "--flood-seconds") settings.floodSeconds = value;
    }
    return Run(argv[1], settings);
}
