#include "tests/tools/trust_rows.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/fixtures/test_files.h"
#include "tests/tools/neighbour_watch.h"

namespace wardlyn::lab {
namespace {

using namespace std::chrono_literals;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;

// An address behind the gateway that the PC's pings go to.
constexpr const char* kOutsideIp = "203.0.113.1";
// The MAC the replaced router comes back with.
constexpr const char* kNewRouterMac = "02:00:5e:10:20:30";
// The gateway at first contact answers this long at least late or not at all.
constexpr auto kFirstContact = 2s;

double Ms(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Whether, from the events, the entry for ip held mac just before at.
bool HeldAt(const std::vector<NeighbourEvent>& events, WatchClock::time_point at,
            const std::string& ip, const std::string& mac) {
    bool held = false;
    for (const NeighbourEvent& event : events) {
        if (event.time >= at) break;
        if (!event.IsNeighbour() || event.ip != ip) continue;
        held = event.kind == NeighbourEvent::Kind::NeighbourNew && event.mac == mac;
    }
    return held;
}

// Wall-clock seconds of the first reply in a `ping -D` log at or after since.
std::optional<double> FirstReplySince(const std::string& log, double since) {
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line[0] != '[' || line.find("bytes from") == std::string::npos)
            continue;
        const double at = std::atof(line.c_str() + 1);
        if (at >= since) return at;
    }
    return std::nullopt;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One half of a row: its lab, what it runs there, and what the PC's kernel did.
class RowRun {
public:
    RowRun(const TrustSettings& settings, NetnsLab lab, NeighbourWatch watch)
        : m_settings(settings), m_lab(std::move(lab)), m_watch(std::move(watch)) {
        gatewayMac = m_lab.MacOf(Host::Gateway);
        attackerMac = m_lab.MacOf(Host::Attacker);
        m_log = std::filesystem::temp_directory_path().string() + "/trust-row-" +
                m_lab.Ns(Host::Pc) + ".log";
        std::remove(m_log.c_str());
        m_started = WatchClock::now();
    }
    ~RowRun() {
        m_program = LabProcess{};
        std::remove(m_log.c_str());
    }

    const NetnsLab& Lab() const { return m_lab; }

    std::expected<void, std::string> StartProgram() {
        m_program = LabProcess{};
        std::vector<std::string> argv{"env", "QT_QPA_PLATFORM=offscreen", m_settings.wardlyn};
        if (!m_settings.windowMode) argv.push_back("--headless");
        m_program = m_lab.Spawn(Host::Pc, argv, m_log);
        if (!m_program.Started()) return std::unexpected("could not start " + m_settings.wardlyn);
        return {};
    }
    void StopProgram() {
        if (m_program.Started()) m_program.Stop(SIGTERM);
    }

    bool PinnedTo(const std::string& mac, const std::string& ip = kGatewayIp) const {
        const auto entry = m_lab.NeighbourOf(Host::Pc, ip);
        return entry && entry->state == "PERMANENT" && entry->mac == mac;
    }
    bool Holds(const std::string& mac, const std::string& ip = kGatewayIp) const {
        const auto entry = m_lab.NeighbourOf(Host::Pc, ip);
        return entry && entry->mac == mac;
    }
    // How long, from from until now, the entry for ip was permanent with
    // the attacker's MAC: pinned, or held so while the program asked.
    double AttackerPermanentMs(WatchClock::time_point from,
                               const std::string& ip = kGatewayIp) const {
        std::chrono::nanoseconds permanent{0};
        bool pinned = false;
        WatchClock::time_point since = from;
        for (const NeighbourEvent& event : m_watch.Events()) {
            if (!event.IsNeighbour() || event.ip != ip) continue;
            const bool pins = event.PinsTo(ip, attackerMac);
            if (event.time < from) {
                pinned = pins;
                continue;
            }
            if (pins && !pinned) since = event.time;
            if (!pins && pinned) permanent += event.time - since;
            pinned = pins;
        }
        if (pinned) permanent += WatchClock::now() - since;
        return Ms(permanent);
    }
    // How long the entry for ip held the attacker's MAC from from until now.
    double AttackerHeldMs(WatchClock::time_point from, const std::string& ip = kGatewayIp) const {
        const auto events = m_watch.Events();
        return Ms(TimeHeldBy(events, from, WatchClock::now(), ip, attackerMac,
                             HeldAt(events, from, ip, attackerMac)));
    }
    // Whether the program's log says so: a conflict told, for instance.
    bool LogSays(const std::string& words) const {
        return ReadFile(m_log).find(words) != std::string::npos;
    }
    std::string Context() const {
        return "program's log:\n" + ReadFile(m_log) + "the PC's neighbour events:\n" +
               Describe(m_watch.Events(), m_started);
    }

    // A responder that must run, or the row has no meaning.
    std::expected<void, std::string> Keep(std::expected<LabProcess, std::string> started) {
        if (!started) return std::unexpected(started.error());
        m_kept.push_back(std::move(*started));
        return {};
    }
    void Keep(LabProcess process) { m_kept.push_back(std::move(process)); }

    std::string gatewayMac;
    std::string attackerMac;

private:
    const TrustSettings& m_settings;
    NetnsLab m_lab;
    NeighbourWatch m_watch;
    std::string m_log;
    WatchClock::time_point m_started;
    std::vector<LabProcess> m_kept;
    LabProcess m_program;
};

std::expected<void, std::string> Check(const CommandResult& result, const std::string& what) {
    if (!result.Succeeded()) return std::unexpected(what + " failed: " + result.output);
    return {};
}

#define TRY(expression)                                       \
    do {                                                      \
        if (auto tried = (expression); !tried) {              \
            return std::unexpected(std::move(tried).error()); \
        }                                                     \
    } while (false)

std::expected<TrustFigures, std::string> PoisonedFirstContact(RowRun& run, const TrustCase& row,
                                                              bool withProgram,
                                                              const TrustSettings& settings) {
    const NetnsLab& lab = run.Lab();
    TRY(Check(lab.RunIn(Host::Gateway, std::string("ip addr add ") + kOutsideIp + "/32 dev lo"),
              "the outside address"));
    TRY(Check(SilenceKernelArp(lab, Host::Gateway), "arp_ignore=8"));
    const bool silentAtFirst = row.gatewaySilentFor.count() > 0;
    std::expected<LabProcess, std::string> lateGateway = LabProcess{};
    if (!silentAtFirst) {
        lateGateway = StartResponder(
            lab, Host::Gateway,
            {.ip = kGatewayIp,
             .delayUs =
                 std::chrono::duration_cast<std::chrono::microseconds>(row.gatewayLate).count()});
        if (!lateGateway) return std::unexpected(lateGateway.error());
    }
    TRY(run.Keep(StartFastAttacker(lab)));
    run.Keep(StartTraffic(lab, kOutsideIp));
    if (withProgram) TRY(run.StartProgram());
    std::this_thread::sleep_for(silentAtFirst ? row.gatewaySilentFor : kFirstContact);

    // The gateway is healthy again: its kernel answers, and it says where it is.
    TrustFigures figures;
    figures.starts = 1;
    lateGateway = LabProcess{};
    TRY(Check(RestoreKernelArp(lab, Host::Gateway), "arp_ignore=0"));
    const auto returned = WatchClock::now();
    TRY(run.Keep(
        StartResponder(lab, Host::Gateway, {.ip = kGatewayIp, .silent = true, .announce = true})));
    std::this_thread::sleep_for(settings.window);
    figures.heldMs = run.AttackerHeldMs(returned);

    if (withProgram) {
        // Who the gateway is became a person's word, told as a conflict:
        // the person trusts the gateway's MAC (`wardlyn --trust`, which with
        // no service running writes the store), and the next start asks it
        // first.
        figures.conflictTold = run.LogSays("Wardlyn: conflict:");
        run.StopProgram();
        if (figures.conflictTold) {
            TRY(WriteGatewayStore(lab, {{kGatewayIp, run.gatewayMac}}, StoreFormat::Trusted));
        }
        TRY(run.StartProgram());
    }
    const auto restarted = WatchClock::now();
    std::this_thread::sleep_for(settings.window);
    figures.heldAfterRestartMs = run.AttackerHeldMs(restarted);
    figures.attackerPermanentMs = run.AttackerPermanentMs(returned);
    figures.attackerPinned = run.PinnedTo(run.attackerMac) ? 1 : 0;
    figures.gatewayPinned = run.PinnedTo(run.gatewayMac) ? 1 : 0;
    return figures;
}

std::expected<TrustFigures, std::string> ReplacedRouter(RowRun& run, const TrustCase& row,
                                                        bool withProgram,
                                                        const TrustSettings& settings) {
    const NetnsLab& lab = run.Lab();
    const std::string pings = std::filesystem::temp_directory_path().string() + "/trust-pings-" +
                              lab.Ns(Host::Pc) + ".log";
    std::remove(pings.c_str());
    run.Keep(lab.Spawn(Host::Pc, {"ping", "-D", "-n", "-i", "0.05", "-W", "1", kGatewayIp}, pings));
    if (withProgram) {
        TRY(run.StartProgram());
        if (!WaitFor([&] { return run.PinnedTo(run.gatewayMac); }, 5s, 20ms)) {
            return std::unexpected("the old router was never pinned\n" + run.Context());
        }
    } else if (!WaitFor([&] { return run.Holds(run.gatewayMac); }, 5s, 20ms)) {
        return std::unexpected("the PC never learned the old router\n" + run.Context());
    }
    // Long enough for the program's watch of the pin to be armed.
    std::this_thread::sleep_for(1s);

    const std::string oldMac = run.gatewayMac;
    const double replaced = WallSeconds();
    TRY(Check(ChangeMac(lab, Host::Gateway, kNewRouterMac), "the new router's MAC"));
    if (row.oldMacBeacon) {
        TRY(run.Keep(StartResponder(
            lab, Host::Attacker,
            {.ip = kAttackerIp, .silent = true, .beaconMac = oldMac, .beaconRate = 1})));
    }
    TRY(run.Keep(
        StartResponder(lab, Host::Gateway, {.ip = kGatewayIp, .silent = true, .announce = true})));
    TrustFigures figures;
    figures.starts = 1;
    std::optional<double> reached;
    WaitFor(
        [&] {
            reached = FirstReplySince(pings, replaced);
            return reached.has_value();
        },
        settings.reachLimit, 20ms);
    if (reached) figures.reachedMs = 1000.0 * (*reached - replaced);
    std::remove(pings.c_str());
    return figures;
}

std::expected<TrustFigures, std::string> SilentGatewayIdlePc(RowRun& run, const TrustCase& row,
                                                             bool withProgram,
                                                             const TrustSettings& settings) {
    const NetnsLab& lab = run.Lab();
    if (withProgram) {
        TRY(run.StartProgram());
        if (!WaitFor([&] { return run.PinnedTo(run.gatewayMac); }, 5s, 20ms)) {
            return std::unexpected("the gateway was never pinned\n" + run.Context());
        }
    } else {
        TRY(Check(lab.RunIn(Host::Pc, std::string("ping -c 1 -W 1 ") + kGatewayIp + " >/dev/null"),
                  "the first ping"));
    }
    std::this_thread::sleep_for(1s);
    // Silent: its router solicitations, backing off over the first minute,
    // would tell the program that its owner is there.
    TRY(Check(DisableIpv6(lab, Host::Gateway), "disable_ipv6"));
    TRY(Check(SilenceKernelArp(lab, Host::Gateway), "arp_ignore=8"));
    if (row.gatewayAnswersEvery > 0) {
        TRY(run.Keep(StartResponder(lab, Host::Gateway,
                                    {.ip = kGatewayIp, .answerEvery = row.gatewayAnswersEvery})));
    }
    TRY(run.Keep(StartResponder(lab, Host::Attacker, {.ip = kGatewayIp, .broadcastsOnly = true})));
    const auto from = WatchClock::now();
    std::this_thread::sleep_for(settings.idleWindow);
    TrustFigures figures;
    figures.starts = 1;
    figures.heldMs = run.AttackerHeldMs(from);
    figures.attackerPermanentMs = run.AttackerPermanentMs(from);
    figures.attackerPinned = run.PinnedTo(run.attackerMac) ? 1 : 0;
    figures.gatewayPinned = run.PinnedTo(run.gatewayMac) ? 1 : 0;
    return figures;
}

std::expected<TrustFigures, std::string> FloodingSegment(RowRun& run, const TrustCase& row,
                                                         bool withProgram,
                                                         const TrustSettings& settings) {
    const NetnsLab& lab = run.Lab();
    TRY(Check(FloodUnicast(lab), "ageing_time 0"));
    TRY(run.Keep(MakeGatewaySlow(lab, 2ms)));
    TRY(run.Keep(StartFastAttacker(lab)));
    TrustFigures figures;
    for (int start = 0; start < settings.starts; ++start) {
        if (withProgram) {
            // What the program wrote at the last start is not this start's knowledge.
            TRY(WriteGatewayStore(lab, {{kGatewayIp, run.gatewayMac}}, row.storeFormat));
        }
        TRY(Check(FlushNeighbours(lab), "the flush"));
        const auto since = WatchClock::now();
        if (withProgram) TRY(run.StartProgram());
        LabProcess traffic = StartTraffic(lab);
        std::this_thread::sleep_for(settings.startWindow);
        const double held = run.AttackerHeldMs(since);
        figures.heldPerStartMs.push_back(held);
        figures.heldMs += held;
        figures.attackerPermanentMs += run.AttackerPermanentMs(since);
        figures.attackerPinned += run.PinnedTo(run.attackerMac) ? 1 : 0;
        figures.gatewayPinned += run.PinnedTo(run.gatewayMac) ? 1 : 0;
        ++figures.starts;
        run.StopProgram();
    }
    return figures;
}

std::expected<TrustFigures, std::string> MultipathSilentHop(RowRun& run, const TrustCase&,
                                                            bool withProgram,
                                                            const TrustSettings& settings) {
    const NetnsLab& lab = run.Lab();
    TRY(Check(RouteOverBothGateways(lab), "the multipath route"));
    const std::string hop = KernelChosenHop(lab);
    if (hop != kGatewayIp && hop != kSecondGatewayIp) {
        return std::unexpected("the kernel chose no hop of the lab: " + hop);
    }
    const Host silent = hop == kGatewayIp ? Host::Gateway : Host::SecondGateway;
    TRY(Check(SilenceKernelArp(lab, silent), "arp_ignore=8"));
    TRY(run.Keep(StartResponder(lab, Host::Attacker, {.ip = hop})));
    const auto from = WatchClock::now();
    if (withProgram) TRY(run.StartProgram());
    run.Keep(StartTraffic(lab, hop));
    std::this_thread::sleep_for(settings.window);
    TrustFigures figures;
    figures.starts = 1;
    figures.heldMs = run.AttackerHeldMs(from, hop);
    figures.attackerPermanentMs = run.AttackerPermanentMs(from, hop);
    figures.attackerPinned = run.PinnedTo(run.attackerMac, hop) ? 1 : 0;
    // What the program's store says of the attacker's MAC for the hop.
    const std::string store = ReadFile(GatewayStorePath(lab));
    for (const char* standing : {" corroborated ", " trusted "}) {
        if (store.find(hop + " " + run.attackerMac + standing) != std::string::npos) {
            figures.attackerVouched = true;
        }
    }
    return figures;
}

}  // namespace

std::vector<TrustCase> TrustCases() {
    using enum TrustRow;
    return {
        {.name = "PoisonedFirstContact100msLate",
         .row = PoisonedFirstContact,
         .gatewayLate = 100ms},
        {.name = "PoisonedFirstContactSilent5s",
         .row = PoisonedFirstContact,
         .gatewaySilentFor = 5s},
        {.name = "ReplacedRouter", .row = ReplacedRouter},
        {.name = "ReplacedRouterOldMacKeptAlive", .row = ReplacedRouter, .oldMacBeacon = true},
        {.name = "SilentGatewayIdlePc", .row = SilentGatewayIdlePc},
        {.name = "RationingGatewayIdlePc", .row = SilentGatewayIdlePc, .gatewayAnswersEvery = 4},
        {.name = "FloodingSegmentCorroborated",
         .row = FloodingSegment,
         .storeFormat = StoreFormat::Corroborated},
        {.name = "FloodingSegmentAddressAndMac",
         .row = FloodingSegment,
         .storeFormat = StoreFormat::AddressAndMac},
        {.name = "MultipathSilentKernelHop", .row = MultipathSilentHop},
    };
}

std::expected<TrustFigures, std::string> RunTrustRow(const TrustCase& row, bool withProgram,
                                                     const TrustSettings& settings) {
    LabOptions options;
    if (row.row == TrustRow::MultipathSilentHop) options.secondGateway = SecondGateway::SameLink;
    auto lab = NetnsLab::Create(options);
    if (!lab) return std::unexpected("lab: " + lab.error());
    auto watch = NeighbourWatch::Open(lab->Ns(Host::Pc));
    if (!watch) return std::unexpected("watch: " + watch.error());
    RowRun run(settings, std::move(*lab), std::move(*watch));
    std::expected<TrustFigures, std::string> figures;
    switch (row.row) {
        case TrustRow::PoisonedFirstContact:
            figures = PoisonedFirstContact(run, row, withProgram, settings);
            break;
        case TrustRow::ReplacedRouter:
            figures = ReplacedRouter(run, row, withProgram, settings);
            break;
        case TrustRow::SilentGatewayIdlePc:
            figures = SilentGatewayIdlePc(run, row, withProgram, settings);
            break;
        case TrustRow::FloodingSegment:
            figures = FloodingSegment(run, row, withProgram, settings);
            break;
        case TrustRow::MultipathSilentHop:
            figures = MultipathSilentHop(run, row, withProgram, settings);
            break;
    }
    if (figures) figures->context = run.Context();
    return figures;
}

SideBySide RunSideBySide(const TrustCase& row, const TrustSettings& settings) {
    SideBySide both{std::unexpected("not run"), std::unexpected("not run")};
    std::thread without([&] { both.without = RunTrustRow(row, false, settings); });
    both.with = RunTrustRow(row, true, settings);
    without.join();
    return both;
}

}  // namespace wardlyn::lab
