// How the protection holds on a network as it behaves, measured in a lab of
// network namespaces with the real program:
//
//   race    starts under a fast attacker against a gateway that answers
//           1-5 ms later: which MAC ends up pinned, and what the program said;
//   events  `ip neigh del`, `ip neigh flush nud all`, link down/up and a
//           replugged adapter while the attacker answers at once and the PC
//           sends traffic: how long the gateway's entry went without its pin,
//           from the kernel's event (the entry's loss, or after it the link
//           up again or the default route back) to the pin's return, both seen by one netlink
//           listener; and how long the attacker's MAC stood in the entry;
//   redirects  host redirects forged in the gateway's name, quoting a flow
//           of the PC's ("for 10.98.0.1, use me"), round after round: in how
//           many the PC's route to that host moved to the attacker, without
//           the program and with it, and whether a redirect learned before
//           the start still moved it once the program was protecting;
//   flood   20,000 forged replies a second against the pinned PC: the
//           program's CPU use and the log lines it writes a minute;
//   second  a gateway 1 ms late, PC traffic, and an attacker that answers
//           after the gateway (1, 10, 40 ms), only an asker's retries, or
//           only broadcasts: how long the entry held the attacker's MAC in
//           each window of S seconds, without the program and with it (no
//           known gateway, a remembered one, a declared MAC), side by side.
//
//   protection_bench WARDLYN [--window] [--starts N] [--rounds N] [--flood-seconds S]
//                    [--second-runs N] [--second-seconds S] [--only second|events|redirects]
//
// Prints one "RESULT name value" line per figure for bench/run.sh. Root only.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

namespace {

using namespace std::chrono_literals;
using wardlyn::lab::Host;
using wardlyn::lab::LabProcess;
using wardlyn::lab::NetnsLab;
using wardlyn::lab::WatchClock;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

struct Settings {
    std::string wardlyn;
    bool window = false;
    int starts = 20;
    int rounds = 10;
    int floodSeconds = 30;
    int secondRuns = 10;
    int secondSeconds = 30;
    std::string only;  // one section alone: "second", "events" or "redirects"
};

// The double keeps the fraction: 1,234,567 ns become 1.234567 ms, where a cast to whole
// milliseconds would leave 1.
double Milliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Summary {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Takes a copy to sort, so the caller's values keep their order. The index is share times count,
// cut to a whole number: ten values give index 5 for the median, the sixth smallest, and index 9
// for the p95, which is then also the maximum. The middle two are not averaged.
Summary Summarise(std::vector<double> values) {
    // Has to come first: with no values size() - 1 would wrap round to a huge index and back()
    // would have no element. The caller gets zeros instead.
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(
                                                      share * static_cast<double>(values.size())))];
    };
    return {at(0.5), at(0.95), values.back()};
}

// Flushed line by line, because stdout into a pipe is buffered in blocks and a figure could
// otherwise show up long after its section. Counts and yes/no values come through here too, as
// 3.000 or 1.000.
void Result(const std::string& name, double value) {
    std::printf("RESULT %s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

class Bench {
public:
    // The MACs are asked of m_lab, since the parameter lab has been moved from by then. They are
    // read once, so every later pin check relies on both adapters keeping their MAC for the whole
    // run.
    Bench(Settings settings, NetnsLab lab, wardlyn::lab::NeighbourWatch watch)
        : m_settings(std::move(settings)), m_lab(std::move(lab)), m_watch(std::move(watch)) {
        m_gatewayMac = m_lab.MacOf(Host::Gateway);
        m_attackerMac = m_lab.MacOf(Host::Attacker);
        // The pid keeps the logs of two benches running at the same time apart.
        m_log = std::filesystem::temp_directory_path().string() + "/protection-bench-" +
                std::to_string(::getpid()) + ".log";
    }
    ~Bench() { std::remove(m_log.c_str()); }

    int Run() {
        if (m_settings.only == "second") return Second();
        if (m_settings.only == "events") return RestartGateway(2ms) ? (Events(), 0) : 1;
        if (m_settings.only == "redirects") return RestartGateway(2ms) ? Redirects() : 1;
        // A gateway 1-5 ms slower than the attacker, as on a busy router.
        if (!RestartGateway(2ms) || !StartAttacker()) return 1;
        Race();
        RestartWithGoodPin();
        // The gateway pinned while the attacker is away; then the attack.
        m_attacker = LabProcess{};
        Events();
        m_attacker = LabProcess{};
        if (Redirects() != 0) return 1;
        Flood();
        return Second();
    }

private:
    std::string Entry() {
        const auto entry = m_lab.NeighbourOf(Host::Pc, wardlyn::lab::kGatewayIp);
        if (!entry) return "none";
        return entry->mac + " " + entry->state;
    }
    // Only a PERMANENT entry counts, so the right MAC in another state is no pin. Without an entry
    // the answer is false for any MAC, which is why Race can find neither the gateway nor the
    // attacker pinned. Each call reads the entry afresh.
    bool PinnedTo(const std::string& mac) {
        const auto entry = m_lab.NeighbourOf(Host::Pc, wardlyn::lab::kGatewayIp);
        return entry && entry->state == "PERMANENT" && entry->mac == mac;
    }

    // The old log goes first, so Count and the message in Measure see only what this start wrote.
    // env sets the Qt platform for this one child, which lets even the windowed program run
    // without a display. The caller holds the process and stops it.
    LabProcess StartWardlyn(const std::vector<std::string>& options = {}) {
        std::remove(m_log.c_str());
        std::vector<std::string> argv{"env", "QT_QPA_PLATFORM=offscreen", m_settings.wardlyn};
        if (!m_settings.window) argv.push_back("--headless");
        argv.insert(argv.end(), options.begin(), options.end());
        return m_lab.Spawn(Host::Pc, argv, m_log);
    }

    // Reads the whole log again on each call, so two calls give the growth between them.
    // Count("\n") is the number of finished lines.
    int Count(const std::string& text) const {
        const std::string log = ReadFile(m_log);
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // One start against each gateway delay in turn; the table emptied first.
    void Race() {
        std::map<std::string, int> outcomes;
        int claimedProtection = 0;
        for (int start = 0; start < m_settings.starts; ++start) {
            // Goes round 1, 2, 3, 4 and 5 ms: start 0 gets 1 ms and start 7 gets 3 ms. A number of
            // starts divisible by five gives each delay the same weight.
            const auto delay = std::chrono::microseconds(1000 + 1000 * (start % 5));
            RestartGateway(delay);
            wardlyn::lab::FlushNeighbours(m_lab);
            LabProcess wardlyn = StartWardlyn();
            // Settled: a pin, or the program has had a few seconds to decide.
            WaitFor([&] { return PinnedTo(m_gatewayMac) || PinnedTo(m_attackerMac); }, 3s, 5ms);
            // The outcome is read again after this pause, so a pin replaced within it counts as
            // what it became, and the program gets time to log what it did.
            std::this_thread::sleep_for(200ms);
            const std::string outcome = PinnedTo(m_attackerMac)  ? "attacker"
                                        : PinnedTo(m_gatewayMac) ? "gateway"
                                                                 : "nothing";
            ++outcomes[outcome];
            // Adds 0 or 1, so a start counts once however often the line was logged. It must be
            // read before the next StartWardlyn removes the log.
            claimedProtection += Count("Protect your computer!") > 0;
            wardlyn.Stop(SIGTERM);
        }
        // Reading an outcome that never occurred through operator[] creates it with 0, so each of
        // the three prints a number.
        std::printf(
            "race: %d starts, gateway 1-5 ms behind the attacker: attacker pinned %d, "
            "gateway pinned %d, nothing pinned %d; \"Protect your computer!\" in %d\n",
            m_settings.starts, outcomes["attacker"], outcomes["gateway"], outcomes["nothing"],
            claimedProtection);
        Result("race_attacker_pinned", outcomes["attacker"]);
        Result("race_gateway_pinned", outcomes["gateway"]);
        Result("race_claimed_protection", claimedProtection);
        // The last start may have left another delay, 5 ms after the default 20 starts; the
        // sections that follow expect the 2 ms that Run set.
        RestartGateway(2ms);
    }

    // The gateway pinned by hand, then the program started under the attack.
    void RestartWithGoodPin() {
        int attackerPinned = 0;
        // A quarter of the starts, but at least one round: 20 starts give 5, and 3 starts give 1
        // instead of 0.
        int rounds = std::max(1, m_settings.starts / 4);
        for (int round = 0; round < rounds; ++round) {
            wardlyn::lab::FlushNeighbours(m_lab);
            // replace works with or without an existing entry. The kernel does not let ARP replies
            // change a permanent entry, so the attacker alone cannot undo this pin, and a change
            // found below points to the program.
            m_lab.RunIn(Host::Pc, std::string("ip neigh replace ") + wardlyn::lab::kGatewayIp +
                                      " lladdr " + m_gatewayMac + " dev eth0 nud permanent");
            LabProcess wardlyn = StartWardlyn();
            std::this_thread::sleep_for(1s);
            // A missing entry, one that is no longer permanent and one with the attacker's MAC all
            // count, each round once.
            attackerPinned += PinnedTo(m_attackerMac) || !PinnedTo(m_gatewayMac);
            wardlyn.Stop(SIGTERM);
        }
        std::printf(
            "restart with a good pin under attack: pin lost or attacker pinned in %d of %d\n",
            attackerPinned, rounds);
        Result("restart_pin_lost", attackerPinned);
    }

    // The new attacker starts before the assignment lets go of the one held, so callers clear
    // m_attacker first where one may be running. On failure the reason goes to stderr and the
    // caller has to give up its section.
    bool StartAttacker() {
        m_attacker = wardlyn::lab::StartFastAttacker(m_lab);
        if (!m_attacker) std::fprintf(stderr, "attacker: %s\n", m_attacker.error().c_str());
        return m_attacker.has_value();
    }

    // A single assignment would start the new responder while the old one still ran, and for a
    // moment the gateway would answer with two different delays.
    bool RestartGateway(std::chrono::microseconds delay) {
        m_gateway = LabProcess{};  // the old responder stops first
        m_gateway = wardlyn::lab::MakeGatewaySlow(m_lab, delay);
        if (!m_gateway) std::fprintf(stderr, "gateway: %s\n", m_gateway.error().c_str());
        return m_gateway.has_value();
    }

    // The name becomes part of the figures' names, as in repin_neigh_del_median_ms, so changing it
    // changes what a reader of the RESULT lines has to look for.
    struct Event {
        const char* name;
        std::function<void()> cause;
    };

    void Events() {
        // The pin must be the program's own, not one left by an earlier start.
        wardlyn::lab::FlushNeighbours(m_lab);
        LabProcess wardlyn = StartWardlyn();
        if (!WaitFor([&] { return PinnedTo(m_gatewayMac); }, 5s, 5ms)) {
            std::printf("events: the gateway was never pinned (%s); skipped\n", Entry().c_str());
            return;
        }
        if (!StartAttacker()) return;
        // Never read, but it keeps the traffic going until the method returns. The kernel looks up
        // a neighbour when there is something to send to it, so the traffic makes the lost entry
        // come back under attack.
        LabProcess traffic = wardlyn::lab::StartTraffic(m_lab);
        const std::vector<Event> events{
            {"neigh_del", [&] { wardlyn::lab::DeleteNeighbour(m_lab); }},
            {"flush_nud_all", [&] { wardlyn::lab::FlushNeighbours(m_lab); }},
            {"link_down_up", [&] { (void)wardlyn::lab::BounceLink(m_lab); }},
            {"replug", [&] { (void)wardlyn::lab::ReplugPcAdapter(m_lab); }},
        };
        // One program instance goes through all the events, so each begins with the pin regained
        // after the one before.
        for (const Event& event : events) Measure(event);
        wardlyn.Stop(SIGTERM);
    }

    // The kernel's event the pin answers: the entry's loss, or after it a link
    // coming (back) up or the default route given again, whichever came last
    // before the pin.
    std::optional<WatchClock::time_point> RepinStart(
        const std::vector<wardlyn::lab::NeighbourEvent>& events, WatchClock::time_point since,
        WatchClock::time_point pinned) const {
        // Empty until a loss is seen, so a link or route event before it does not count. With the
        // loss at 2 ms, the link up at 40 ms, the default route at 45 ms and the pin at 60 ms, the
        // start is 45 ms and the pin took 15 ms, not 58. This relies on events being in order of
        // time.
        std::optional<WatchClock::time_point> start;
        for (const auto& event : events) {
            // The list is not limited to this round: anything before the cause, and anything from
            // the pin's return on, is left out here.
            if (event.time < since || event.time >= pinned) continue;
            // Any neighbour event for the gateway's address that is not the right pin is a loss,
            // so an entry that appears in another state or with another MAC counts as well.
            const bool loss = event.IsNeighbour() && event.ip == wardlyn::lab::kGatewayIp &&
                              !event.PinsTo(wardlyn::lab::kGatewayIp, m_gatewayMac);
            if (!start && loss) start = event.time;
            const bool enabling = event.LinkRunning() ||
                                  event.kind == wardlyn::lab::NeighbourEvent::Kind::DefaultRouteNew;
            if (start && enabling) start = event.time;
        }
        return start;
    }

    // A round in which the pin is missing at the start or does not return only adds to neverBack.
    // The times therefore describe just the rounds that ended with the pin back.
    void Measure(const Event& event) {
        std::vector<double> unpinned;
        std::vector<double> poisoned;
        int neverBack = 0;
        int attackerHeld = 0;
        for (int round = 0; round < m_settings.rounds; ++round) {
            // Waits for the pin of the round or event before. If it stays away, every further
            // round ends here and is counted, so one lasting loss can fill neverBack.
            if (!WaitFor([&] { return PinnedTo(m_gatewayMac); }, 4s, 5ms)) {
                ++neverBack;
                continue;
            }
            // Taken before the cause, or the first events it sets off could be older than since
            // and be filtered out.
            const auto since = WatchClock::now();
            event.cause();
            // The pin's return, up to two of the program's 3 s ticks later.
            const auto back = m_watch.WaitForEvent(since, 7s, [&](const auto& e) {
                return e.PinsTo(wardlyn::lab::kGatewayIp, m_gatewayMac);
            });
            if (!back) {
                ++neverBack;
                std::fprintf(stderr, "%s: the pin never came back; the program said:\n%s\n",
                             event.name, ReadFile(m_log).c_str());
                continue;
            }
            const auto events = m_watch.Events();
            // If no loss was recorded, the time runs from just before the cause, which can make
            // the figure longer but never shorter.
            const auto start = RepinStart(events, since, *back).value_or(since);
            const auto exposure =
                wardlyn::lab::ExposureAfter(events, since, wardlyn::lab::kGatewayIp, m_gatewayMac);
            unpinned.push_back(Milliseconds(*back - start));
            poisoned.push_back(Milliseconds(exposure.poisoned));
            // Adds 0 or 1, so a round counts once even if the attacker's MAC came and went several
            // times.
            attackerHeld += std::find(exposure.otherMacs.begin(), exposure.otherMacs.end(),
                                      m_attackerMac) != exposure.otherMacs.end();
            std::this_thread::sleep_for(50ms);
        }
        // If no round finished, both summaries are zero, so a 0.00 ms here has to be read together
        // with neverBack.
        const Summary u = Summarise(unpinned);
        const Summary p = Summarise(poisoned);
        std::printf(
            "%s: %d rounds; pin back after median %.2f ms, p95 %.2f ms, max %.2f ms; "
            "attacker's MAC in the entry in %d rounds (median %.2f ms, max %.2f ms); "
            "never back in %d\n",
            event.name, m_settings.rounds, u.median, u.p95, u.max, attackerHeld, p.median, p.max,
            neverBack);
        Result(std::string("repin_") + event.name + "_median_ms", u.median);
        Result(std::string("repin_") + event.name + "_max_ms", u.max);
        Result(std::string("repin_") + event.name + "_never_back", neverBack);
        Result(std::string("poisoned_") + event.name + "_max_ms", p.max);
        Result(std::string("poisoned_") + event.name + "_rounds", attackerHeld);
    }

    long CpuTicks(pid_t pid) {
        // The program runs under `ip netns exec` and `env`, which exec it: the pid is its own.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The second field is the program's name in parentheses and may itself contain blanks or
        // parentheses, so only the last ')' is a sure mark. Two characters further starts field 3,
        // the state.
        const auto fields = stat.substr(stat.rfind(')') + 2);
        long utime = 0;
        long stime = 0;
        // Skips fields 3 to 13, eleven in all, and reads 14 and 15, the user and system time in
        // clock ticks.
        std::sscanf(fields.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                    &stime);
        return utime + stime;
    }

    // The redirects our rule counted; none when it is not there.
    std::optional<long> RefusedInKernel() {
        const std::string listing =
            m_lab.RunIn(Host::Pc, "nft list table ip wardlyn 2>/dev/null").output;
        const std::string key = "icmp type redirect counter packets ";
        const auto at = listing.find(key);
        if (at == std::string::npos) return std::nullopt;
        return std::atol(listing.c_str() + at + key.size());
    }

    // Whether a round of forged redirects moved the route. Without the
    // program the route moves within the round's 400 ms, or not; with it,
    // the round is over once our rule has counted all of its redirects.
    bool RedirectRoundMoved(std::optional<long> refusedBefore) {
        constexpr int kForged = 5;
        if (!wardlyn::lab::ForgeRedirect(m_lab, kForged)) return false;
        const auto moved = [&] {
            return wardlyn::lab::RoutedVia(m_lab, wardlyn::lab::kAttackerIp);
        };
        if (refusedBefore) {
            WaitFor([&] { return RefusedInKernel() >= *refusedBefore + kForged || moved(); }, 2s,
                    5ms);
            return moved();
        }
        return WaitFor(moved, 2s, 5ms);
    }

    // The route cache's flush in the lab's PC: what the kernel learned goes.
    void ForgetRedirects() { m_lab.RunIn(Host::Pc, "sysctl -qw net.ipv4.route.flush=1"); }

    int Redirects() {
        auto flow = wardlyn::lab::StartRedirectableFlow(m_lab);
        if (!flow) {
            std::fprintf(stderr, "redirects: %s\n", flow.error().c_str());
            return 1;
        }
        const int rounds = m_settings.rounds;
        int movedWithout = 0;
        for (int round = 0; round < rounds; ++round) {
            ForgetRedirects();
            movedWithout += RedirectRoundMoved(std::nullopt);
        }
        // The last round's redirect is still learned when the program starts.
        const bool learnedAtStart = wardlyn::lab::RouteRedirected(m_lab);
        LabProcess wardlyn = StartWardlyn();
        const bool guarding = WaitFor([&] { return RefusedInKernel().has_value(); }, 10s, 10ms);
        WaitFor([&] { return !wardlyn::lab::RouteRedirected(m_lab); }, 2s, 10ms);
        const bool learnedStayed = learnedAtStart && wardlyn::lab::RouteRedirected(m_lab);
        int movedWith = 0;
        for (int round = 0; round < rounds; ++round) {
            // Without a rule of ours the round is one of the program's absence.
            movedWith += RedirectRoundMoved(RefusedInKernel());
            if (wardlyn::lab::RouteRedirected(m_lab)) ForgetRedirects();
        }
        const long refused = RefusedInKernel().value_or(0);
        // The refusals are told on the program's tick.
        WaitFor([&] { return Count("ICMP redirect") > 0; }, 5s, 50ms);
        const int told = Count("ICMP redirect");
        wardlyn.Stop(SIGTERM);
        const bool tableLeft = RefusedInKernel().has_value();
        std::printf(
            "redirects: %d rounds of 5 forged host redirects; route moved to the attacker in %d "
            "without the program, %d with it (%s); a redirect learned before the start %s; "
            "%ld refused, told in %d lines; our table %s after the end\n",
            rounds, movedWithout, movedWith, guarding ? "rule in force" : "NO RULE",
            !learnedAtStart ? "was not there to test"
            : learnedStayed ? "STILL MOVED the route"
                            : "was forgotten",
            refused, told, tableLeft ? "STAYED" : "went");
        Result("redirect_moved_without_rounds", movedWithout);
        Result("redirect_moved_with_rounds", movedWith);
        Result("redirect_learned_stayed", learnedStayed || !learnedAtStart);
        Result("redirect_refused", static_cast<double>(refused));
        Result("redirect_told_lines", told);
        Result("redirect_table_left", tableLeft);
        ForgetRedirects();
        return 0;
    }

    void Flood() {
        // One pass with the same forged MAC and one with changing MACs, each with an emptied table
        // and a fresh program. A pass that cannot start ends the method, so the second is then
        // left out too.
        for (const bool distinct : {false, true}) {
            wardlyn::lab::FlushNeighbours(m_lab);
            LabProcess wardlyn = StartWardlyn();
            if (!WaitFor([&] { return PinnedTo(m_gatewayMac); }, 5s, 5ms)) {
                std::printf("flood: the gateway was never pinned (%s); skipped\n", Entry().c_str());
                return;
            }
            // Lets the log lines and CPU use of the start itself pass before the first readings,
            // so they are not charged to the flood.
            std::this_thread::sleep_for(500ms);
            // A file apart from m_log, because the lines in m_log are counted as the program's
            // own.
            const std::string floodLog = m_log + ".flood";
            std::remove(floodLog.c_str());
            auto flood = wardlyn::lab::StartResponder(m_lab, Host::Attacker,
                                                      {.ip = wardlyn::lab::kGatewayIp,
                                                       .silent = true,
                                                       .floodRate = 20000,
                                                       .floodTarget = wardlyn::lab::kPcIp,
                                                       .distinctMacs = distinct},
                                                      floodLog);
            if (!flood) {
                std::printf("flood: %s\n", flood.error().c_str());
                return;
            }
            const int linesBefore = Count("\n");
            const long ticksBefore = CpuTicks(wardlyn.Pid());
            std::this_thread::sleep_for(std::chrono::seconds(m_settings.floodSeconds));
            const long ticks = CpuTicks(wardlyn.Pid()) - ticksBefore;
            const int lines = Count("\n") - linesBefore;
            // Read while the flood is still running, so the pin is judged under load.
            const bool held = PinnedTo(m_gatewayMac);
            flood->Stop(SIGTERM);
            wardlyn.Stop(SIGTERM);
            // What the flood really sent: "answered 0 flooded N".
            long long frames = 0;
            const std::string said = ReadFile(floodLog);
            // The 8 steps over "flooded " to the digits: "flooded 600000" gives 600000, which over
            // 30 s is 20,000 a second. Without that text frames stays 0.
            if (const auto at = said.find("flooded "); at != std::string::npos) {
                frames = std::atoll(said.c_str() + at + 8);
            }
            std::remove(floodLog.c_str());
            // Ticks divided by ticks per second are CPU seconds. At 100 ticks a second, 45 ticks
            // during 30 s are 0.45 s, or 1.5% of one core.
            const double cpu =
                100.0 * static_cast<double>(ticks) /
                (static_cast<double>(sysconf(_SC_CLK_TCK)) * m_settings.floodSeconds);
            const double perMinute = 60.0 * lines / m_settings.floodSeconds;
            const std::string kind = distinct ? "flood_distinct" : "flood";
            std::printf(
                "%s: %lld forged replies/s for %d s%s: CPU %.2f%% of a core, "
                "%.1f log lines a minute, pin %s\n",
                kind.c_str(), frames / m_settings.floodSeconds, m_settings.floodSeconds,
                distinct ? " with ever-new MACs" : "", cpu, perMinute, held ? "held" : "LOST");
            Result(kind + "_cpu_percent", cpu);
            Result(kind + "_log_lines_per_minute", perMinute);
            Result(kind + "_pin_held", held);
            // Whole numbers are divided before the cast, so the fraction is dropped: 599,999
            // frames in 30 s give 19,999.
            Result(kind + "_frames_per_second",
                   static_cast<double>(frames / m_settings.floodSeconds));
        }
    }

    // How long the gateway's entry held the attacker's MAC over the next
    // window, from the kernel's events.
    double PoisonedMs() {
        // Taken before the snapshot, so a change between the two still falls into the window.
        const auto from = WatchClock::now();
        const auto entry = m_lab.NeighbourOf(Host::Pc, wardlyn::lab::kGatewayIp);
        // Events tell only of changes. If the attacker's MAC already stands in the entry, that has
        // to be passed on, or the time up to the first change would be missing.
        const bool atStart = entry && entry->mac == m_attackerMac;
        std::this_thread::sleep_for(std::chrono::seconds(m_settings.secondSeconds));
        return Milliseconds(wardlyn::lab::TimeHeldBy(m_watch.Events(), from, WatchClock::now(),
                                                     wardlyn::lab::kGatewayIp, m_attackerMac,
                                                     atStart));
    }

    // Each run measures one window without the program and then one per kind of knowledge, so a
    // slow drift of the machine touches all columns alike. With the defaults that is 5 attackers x
    // 10 runs x 4 windows x 30 s, or 100 minutes.
    int Second() {
        struct Attacker {
            const char* name;
            // Counted on top of the gateway's own delay: "10ms_late" answers after 11 ms, a
            // delayUs of 11000.
            std::chrono::microseconds after;
            bool retriesOnly = false;
            bool broadcastsOnly = false;
        };
        const Attacker attackers[] = {{"1ms_late", 1ms},
                                      {"10ms_late", 10ms},
                                      {"40ms_late", 40ms},
                                      {"retries_only", 1ms, true},
                                      {"broadcasts_only", 1ms, false, true}};
        // The values are used as indexes into knowledgeNames, so both lists must keep the same
        // order.
        enum Knowledge { None, Remembered, Declared };
        const char* knowledgeNames[] = {"none", "remembered", "declared"};
        constexpr auto kGatewayLate = 1ms;
        if (!RestartGateway(kGatewayLate)) return 1;
        const LabProcess traffic = wardlyn::lab::StartTraffic(m_lab);
        const std::string remembered = m_lab.StateFolder() + "/wardlyn/gateways";
        std::printf(
            "second: gateway %lld ms late, PC traffic, %d runs of %d s per row; "
            "attacker's MAC in the entry, median and worst, ms\n",
            static_cast<long long>(kGatewayLate.count()), m_settings.secondRuns,
            m_settings.secondSeconds);
        for (const Attacker& attacker : attackers) {
            // The attacker of the row before must be gone first, or two of them would answer with
            // different delays.
            m_attacker = LabProcess{};
            m_attacker = wardlyn::lab::StartResponder(
                m_lab, Host::Attacker,
                {.ip = wardlyn::lab::kGatewayIp,
                 .delayUs = std::chrono::microseconds(kGatewayLate + attacker.after).count(),
                 .retriesOnly = attacker.retriesOnly,
                 .broadcastsOnly = attacker.broadcastsOnly});
            if (!m_attacker) {
                std::fprintf(stderr, "attacker: %s\n", m_attacker.error().c_str());
                return 1;
            }
            std::vector<double> without;
            std::map<int, std::vector<double>> with;
            std::map<int, int> attackerPinned;
            for (int run = 0; run < m_settings.secondRuns; ++run) {
                // Also clears away what the last program left in the table. A permanent entry that
                // stayed would make the window without the program look protected.
                wardlyn::lab::FlushNeighbours(m_lab);
                without.push_back(PoisonedMs());
                for (const Knowledge knowledge : {None, Remembered, Declared}) {
                    // With --window this case gets no key in the map, so its column and figures
                    // are absent rather than zero.
                    if (knowledge == Declared && m_settings.window) continue;
                    // Removed for every case, so neither the file written below nor one left by a
                    // program run carries over into a case that must start without it.
                    std::filesystem::remove(remembered);
                    if (knowledge == Remembered) {
                        std::filesystem::create_directories(m_lab.StateFolder() + "/wardlyn");
                        std::FILE* file = std::fopen(remembered.c_str(), "w");
                        if (file == nullptr) return 1;
                        std::fprintf(file, "%s %s\n", wardlyn::lab::kGatewayIp,
                                     m_gatewayMac.c_str());
                        // Closing writes the buffered line out, which has to happen before the
                        // program starts and looks for it.
                        std::fclose(file);
                    }
                    wardlyn::lab::FlushNeighbours(m_lab);
                    std::vector<std::string> options;
                    if (knowledge == Declared) {
                        options = {"--gateway-mac",
                                   std::string(wardlyn::lab::kGatewayIp) + "=" + m_gatewayMac};
                    }
                    LabProcess wardlyn = StartWardlyn(options);
                    // The window opens right after the start, so the time the program needs to
                    // reach its first pin counts as well.
                    with[knowledge].push_back(PoisonedMs());
                    attackerPinned[knowledge] += PinnedTo(m_attackerMac);
                    wardlyn.Stop(SIGTERM);
                }
            }
            std::filesystem::remove(remembered);
            const Summary none = Summarise(without);
            // The row shows milliseconds with the fraction cut off, 12.9 as 12; the RESULT lines
            // keep three decimals.
            std::string row = std::string("  ") + attacker.name + ": no program " +
                              std::to_string(static_cast<long>(none.median)) + " / " +
                              std::to_string(static_cast<long>(none.max));
            std::vector<std::pair<std::string, double>> results{
                {std::string("second_") + attacker.name + "_without_median_ms", none.median}};
            // The map is ordered by key, so the columns come as none, remembered, declared.
            for (const auto& [knowledge, values] : with) {
                const Summary summary = Summarise(values);
                row += std::string(" | ") + knowledgeNames[knowledge] + " " +
                       std::to_string(static_cast<long>(summary.median)) + " / " +
                       std::to_string(static_cast<long>(summary.max)) + " (attacker pinned " +
                       std::to_string(attackerPinned[knowledge]) + ")";
                const std::string name =
                    std::string("second_") + attacker.name + "_" + knowledgeNames[knowledge];
                results.emplace_back(name + "_median_ms", summary.median);
                results.emplace_back(name + "_max_ms", summary.max);
                results.emplace_back(name + "_attacker_pinned", attackerPinned[knowledge]);
            }
            std::printf("%s\n", row.c_str());
            for (const auto& [name, value] : results) Result(name, value);
        }
        m_attacker = LabProcess{};
        return 0;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // responders go before the watch, and the watch before the lab they all work in.
    Settings m_settings;
    NetnsLab m_lab;
    wardlyn::lab::NeighbourWatch m_watch;
    std::string m_gatewayMac;
    std::string m_attackerMac;
    std::string m_log;
    // By default an expected holds an empty LabProcess, not an error. Assigning an empty one later
    // is how a section stops the responder.
    std::expected<LabProcess, std::string> m_gateway;
    std::expected<LabProcess, std::string> m_attacker;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (word == "--window") {
            settings.window = true;
        } else if (word == "--starts") {
            settings.starts = number();
        } else if (word == "--rounds") {
            settings.rounds = number();
        } else if (word == "--flood-seconds") {
            settings.floodSeconds = number();
        } else if (word == "--second-runs") {
            settings.secondRuns = number();
        } else if (word == "--second-seconds") {
            settings.secondSeconds = number();
        } else if (word == "--only") {
            settings.only = i + 1 < argc ? argv[++i] : "";
        } else if (settings.wardlyn.empty()) {
            settings.wardlyn = word;
        }
    }
    if (settings.wardlyn.empty()) {
        std::fprintf(stderr,
                     "usage: protection_bench WARDLYN [--window] [--starts N] "
                     "[--rounds N] [--flood-seconds S] [--second-runs N] "
                     "[--second-seconds S] [--only second|events|redirects]\n");
        return 2;
    }
    if (const std::string reason = wardlyn::lab::SkipUnlessLabPossible(); !reason.empty()) {
        std::fprintf(stderr, "protection_bench: %s\n", reason.c_str());
        return 77;
    }
    auto lab = NetnsLab::Create();
    if (!lab) {
        std::fprintf(stderr, "lab: %s\n", lab.error().c_str());
        return 1;
    }
    auto watch = wardlyn::lab::NeighbourWatch::Open(lab->Ns(Host::Pc));
    if (!watch) {
        std::fprintf(stderr, "watch: %s\n", watch.error().c_str());
        return 1;
    }
    return Bench(settings, std::move(*lab), std::move(*watch)).Run();
}
