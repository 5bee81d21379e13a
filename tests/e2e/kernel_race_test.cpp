// The race that user space loses: the kernel deletes the pin itself (the
// link taken down, the adapter replugged), the PC's next packet makes the
// kernel ask, and an attacker who answers at once would be in the entry
// before the program's event is handled. The kernel's ARP rule of ours holds
// meanwhile. The same rounds without the program show that the attacker
// gets in; on a machine made busy beside the lab, the program never lets it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/fixtures/test_files.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/neighbour_watch.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using lab::Host;
using lab::NeighbourEvent;
using wardlyn::testing::ReadFile;
using wardlyn::testing::WaitFor;
using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int kBusyLoops = 4;

struct RaceCase {
    const char* name;
    std::function<std::expected<void, std::string>(const lab::NetnsLab&)> cause;
};

void PrintTo(const RaceCase& race, std::ostream* out) {
    *out << race.name;
}

// The service and the window keep their pins by the same rules.
enum class Mode { Headless, Window };

class KernelRaceTest : public lab::LabTest,
                       public ::testing::WithParamInterface<std::tuple<Mode, RaceCase>> {
protected:
    void SetUp() override { SkipWithoutLab(); }

    void StartLab() {
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        auto watch = lab::NeighbourWatch::Open(Lab().Ns(Host::Pc));
        ASSERT_TRUE(watch) << watch.error();
        m_watch.emplace(std::move(*watch));
        m_log = ::testing::TempDir() + "wardlyn-race-" + std::to_string(::getpid()) + ".log";
        std::remove(m_log.c_str());
        gatewayMac = Lab().MacOf(Host::Gateway);
        attackerMac = Lab().MacOf(Host::Attacker);
        m_gateway = lab::MakeGatewaySlow(Lab(), 2ms);
        ASSERT_TRUE(m_gateway) << m_gateway.error();
        m_attacker = lab::StartFastAttacker(Lab());
        ASSERT_TRUE(m_attacker) << m_attacker.error();
        m_trafficLog = m_log + ".traffic";
        std::remove(m_trafficLog.c_str());
        m_traffic = lab::StartTraffic(Lab(), lab::kGatewayIp, m_trafficLog);
        ASSERT_FALSE(m_traffic.Exited()) << "ping gave up:\n" << ReadFile(m_trafficLog);
        // The load the races were lost under: as many busy loops as the
        // test's own CPUs allow them.
        for (int i = 0; i < kBusyLoops; ++i) {
            m_busy.push_back(lab::SpawnHere({"sh", "-c", "while :; do :; done"}));
        }
    }

    void TearDown() override {
        m_wardlyn = {};
        m_busy.clear();
        if (!m_log.empty()) std::remove(m_log.c_str());
        if (!m_trafficLog.empty()) std::remove(m_trafficLog.c_str());
    }

    lab::NetnsLab& Lab() { return *m_lab; }

    bool PinnedTo(const std::string& mac) {
        const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && entry->state == "PERMANENT" && entry->mac == mac;
    }

    bool OurTableIsThere() {
        return Lab().RunIn(Host::Pc, "nft list table arp wardlyn >/dev/null 2>&1").Succeeded();
    }

    // Whether the entry held the attacker's MAC at any moment since.
    bool AttackerInEntrySince(lab::WatchClock::time_point since) const {
        for (const NeighbourEvent& event : m_watch->Events()) {
            if (event.time >= since && event.kind == NeighbourEvent::Kind::NeighbourNew &&
                event.ip == lab::kGatewayIp && event.mac == attackerMac) {
                return true;
            }
        }
        return false;
    }

    // Rounds of the event in which the attacker's MAC got into the entry.
    int RoundsLost(const RaceCase& race, const std::function<bool()>& roundOver) {
        int lost = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto since = lab::WatchClock::now();
            const auto caused = race.cause(Lab());
            EXPECT_TRUE(caused) << caused.error();
            if (!WaitFor(roundOver, 5s, 5ms)) {
                // The rounds after it would wait as long in vain.
                ADD_FAILURE() << "round " << round << " never ended\n" << Context();
                break;
            }
            // The PC's traffic asks again within 10 ms: a rule that had let
            // the attacker through would show now.
            std::this_thread::sleep_for(50ms);
            lost += AttackerInEntrySince(since);
        }
        return lost;
    }

    std::string Context() const {
        return "log:\n" + ReadFile(m_log) + "traffic " +
               (m_traffic.Exited() ? "exited" : "running") + ":\n" + ReadFile(m_trafficLog) +
               "events:\n" + lab::Describe(m_watch->Events(), {});
    }

    std::string gatewayMac;
    std::string attackerMac;
    std::string m_log;
    std::string m_trafficLog;
    lab::LabProcess m_wardlyn;
    std::expected<lab::LabProcess, std::string> m_attacker;

private:
    std::optional<lab::NeighbourWatch> m_watch;
    std::expected<lab::LabProcess, std::string> m_gateway;
    lab::LabProcess m_traffic;
    std::vector<lab::LabProcess> m_busy;
};

TEST_P(KernelRaceTest, TheAttackerNeverGetsInWhileTheKernelRebuildsTheEntry) {
    const auto& [mode, race] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartLab());

    // Without the program, the entry is the first answer's: the attacker's.
    const int lostWithout = RoundsLost(race, [&] {
        const auto entry = Lab().NeighbourOf(Host::Pc, lab::kGatewayIp);
        return entry && !entry->mac.empty();
    });
    RecordProperty("attacker_rounds_without", std::to_string(lostWithout));
    EXPECT_GT(lostWithout, 0) << "the lab must show the race it guards against\n" << Context();

    // The gateway is pinned while the attacker is away, then it comes back.
    m_attacker = lab::LabProcess{};
    (void)lab::FlushNeighbours(Lab());
    (void)lab::DeleteNeighbour(Lab());
    std::vector<std::string> argv{"env", "QT_QPA_PLATFORM=offscreen", WARDLYN_EXECUTABLE};
    if (mode == Mode::Headless) argv.emplace_back("--headless");
    m_wardlyn = Lab().Spawn(Host::Pc, argv, m_log);
    ASSERT_TRUE(m_wardlyn.Started());
    ASSERT_TRUE(WaitFor([&] { return PinnedTo(gatewayMac); }, 10s, 20ms)) << Context();
    // The rule follows the pin within the same step of the program.
    EXPECT_TRUE(WaitFor([&] { return OurTableIsThere(); }, 5s, 20ms)) << Context();
    m_attacker = lab::StartFastAttacker(Lab());
    ASSERT_TRUE(m_attacker) << m_attacker.error();

    const int lostWith = RoundsLost(race, [&] { return PinnedTo(gatewayMac); });
    RecordProperty("attacker_rounds_with", std::to_string(lostWith));
    EXPECT_EQ(lostWith, 0) << lostWith << " of " << kRounds << " rounds lost (" << lostWithout
                           << " without the program)\n"
                           << Context();

    // The rule goes with the pins.
    EXPECT_EQ(m_wardlyn.Stop(SIGTERM), 0) << Context();
    EXPECT_FALSE(OurTableIsThere()) << Context();
}

INSTANTIATE_TEST_SUITE_P(
    Events, KernelRaceTest,
    ::testing::Combine(::testing::Values(Mode::Headless, Mode::Window),
                       ::testing::Values(RaceCase{"LinkDownUp", lab::BounceLink},
                                         RaceCase{"ReplugAdapter", lab::ReplugPcAdapter})),
    [](const auto& testCase) {
        return std::string(std::get<0>(testCase.param) == Mode::Headless ? "Headless_"
                                                                         : "Window_") +
               std::get<1>(testCase.param).name;
    });

}  // namespace
}  // namespace wardlyn
