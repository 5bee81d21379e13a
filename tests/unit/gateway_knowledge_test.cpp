#include "arp/gateway_knowledge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using wardlyn::testing::ReadFile;
using wardlyn::testing::TempFolder;

constexpr MacAddress kGateway{0x02, 0x00, 0x5E, 0x00, 0x02, 0x01};
constexpr MacAddress kRival{0x02, 0xBA, 0xD0, 0xBA, 0xD0, 0x66};
constexpr MacAddress kSpare{0x02, 0x00, 0x5E, 0x00, 0x02, 0xFE};
constexpr std::int64_t kStart = 1'700'000'000;  // far from the epoch, as a real clock
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

const std::uint32_t kAddress = InetAddr("192.0.2.1");

MacAddress Mac(std::uint8_t last, std::uint8_t fifth = 0) {
    return {0x02, 0x00, 0x5E, 0x00, fifth, last};
}

std::uint32_t Address(int index) {
    return InetAddr("10.0." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250));
}

class KnowledgeTest : public ::testing::Test {
protected:
    std::int64_t wall = kStart;
    GatewayKnowledge::WallClock Clock() {
        return [this] { return wall; };
    }
    void Write(const std::string& text) { std::ofstream(store) << text; }
    Standing StandingOf(const GatewayKnowledge& knowledge, const MacAddress& mac,
                        std::uint32_t address = kAddress) {
        const auto found = knowledge.Find(address, mac);
        EXPECT_TRUE(found) << "not known";
        return found ? found->standing : Standing::Tentative;
    }
    TempFolder folder{"wardlyn-knowledge"};
    std::string store = folder.Path().string() + "/gateways";
};

// --- earning a standing -------------------------------------------------------

// Each step: minutes after the start, and whether the gateway answered alone
// (false: another MAC claimed the address beside it).
struct Step {
    std::int64_t minutes;
    bool alone = true;
};

struct EarnCase {
    const char* name;
    std::vector<Step> steps;
    Standing standing;
    std::uint32_t sightings;
};

void PrintTo(const EarnCase& c, std::ostream* out) {
    *out << c.name;
}

class Earning : public KnowledgeTest, public ::testing::WithParamInterface<EarnCase> {};

TEST_P(Earning, NeedsThreeSpacedSightingsOverAnHourWithoutARival) {
    const EarnCase& c = GetParam();
    GatewayKnowledge knowledge({}, Clock());
    for (const Step& step : c.steps) {
        wall = kStart + step.minutes * kMinute;
        if (step.alone) {
            EXPECT_EQ(knowledge.Sighted(kAddress, kGateway), "");
        } else {
            EXPECT_EQ(knowledge.RivalSeen(kAddress), "");
        }
    }
    const auto known = knowledge.Find(kAddress, kGateway);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->standing, c.standing);
    EXPECT_EQ(known->sightings, c.sightings);
    EXPECT_EQ(known->firstSeen, kStart);
    EXPECT_EQ(knowledge.Vouches(kAddress, kGateway), c.standing == Standing::Corroborated);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Earning,
    ::testing::Values(
        EarnCase{"OneLoneAnswer", {{0}}, Standing::Tentative, 1},
        EarnCase{"ThreeWithinAnHour", {{0}, {10}, {20}, {59}}, Standing::Tentative, 4},
        EarnCase{"ThreeOverAnHour", {{0}, {30}, {60}}, Standing::Corroborated, 3},
        EarnCase{"TwoOverADay", {{0}, {24 * 60}}, Standing::Tentative, 2},
        // A burst is one resolution in effect: only spaced sightings count.
        EarnCase{"BurstThenOneLate", {{0}, {1}, {2}, {9}, {70}}, Standing::Tentative, 2},
        EarnCase{"EveryFiveMinutesForAnHour",
                 {{0}, {5}, {10}, {15}, {20}, {25}, {30}, {35}, {40}, {45}, {50}, {55}, {60}},
                 Standing::Corroborated,
                 7},
        EarnCase{"RivalStopsEarning",
                 {{0}, {30}, {31, false}, {60}, {120}, {180}},
                 Standing::Tentative,
                 5},
        EarnCase{"RivalAfterCorroboratedKeepsIt",
                 {{0}, {30}, {60}, {61, false}, {90}},
                 Standing::Corroborated,
                 4}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KnowledgeTest, AClockSetBackNeverMovesARecordBack) {
    GatewayKnowledge knowledge({}, Clock());
    (void)knowledge.Sighted(kAddress, kGateway);
    wall -= kDay;
    (void)knowledge.Sighted(kAddress, kGateway);
    const auto known = knowledge.Find(kAddress, kGateway);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->lastSeen, kStart);
    EXPECT_EQ(known->sightings, 1u);
}

// --- what vouches --------------------------------------------------------------

TEST_F(KnowledgeTest, AStaleCorroboratedMacNoLongerVouches) {
    GatewayKnowledge knowledge({}, Clock());
    for (const std::int64_t minutes : {0, 30, 60}) {
        wall = kStart + minutes * kMinute;
        (void)knowledge.Sighted(kAddress, kGateway);
    }
    const std::int64_t last = wall;
    wall = last + GatewayKnowledge::kStale;
    EXPECT_TRUE(knowledge.Vouches(kAddress, kGateway));
    wall = last + GatewayKnowledge::kStale + 1;
    EXPECT_FALSE(knowledge.Vouches(kAddress, kGateway));
    EXPECT_TRUE(knowledge.VouchedFor(kAddress).empty());
    EXPECT_EQ(knowledge.KnownAmong(kAddress, {kGateway, kRival}), std::nullopt);
    EXPECT_EQ(StandingOf(knowledge, kGateway), Standing::Corroborated) << "kept, not believed";
    // Seen again, it is fresh again.
    (void)knowledge.Sighted(kAddress, kGateway);
    EXPECT_TRUE(knowledge.Vouches(kAddress, kGateway));
}

TEST_F(KnowledgeTest, VouchedForListsDeclaredThenTrustedThenCorroborated) {
    GatewayKnowledge knowledge({}, Clock());
    for (const std::int64_t minutes : {0, 30, 60}) {
        wall = kStart + minutes * kMinute;
        (void)knowledge.Sighted(kAddress, kSpare);
    }
    (void)knowledge.Sighted(kAddress, Mac(7));  // tentative: never vouched
    ASSERT_TRUE(knowledge.Trust(kAddress, kRival));
    knowledge.Declare(kAddress, kGateway);
    EXPECT_EQ(knowledge.VouchedFor(kAddress), (std::vector<MacAddress>{kGateway, kRival, kSpare}));
    EXPECT_TRUE(knowledge.VouchedFor(InetAddr("192.0.2.2")).empty());
}

// Which contender is settled on: the best rank among them, when one alone
// holds it.
struct AmongCase {
    const char* name;
    std::vector<std::pair<MacAddress, Standing>> records;
    std::vector<MacAddress> candidates;
    std::optional<MacAddress> known;
};

void PrintTo(const AmongCase& c, std::ostream* out) {
    *out << c.name;
}

class Among : public KnowledgeTest, public ::testing::WithParamInterface<AmongCase> {};

TEST_P(Among, SettlesOnTheOneVouchedMacOfTheBestRank) {
    const AmongCase& c = GetParam();
    // Corroborated and tentative records written as a file would hold them.
    std::string text;
    for (const auto& [mac, standing] : c.records) {
        text += "192.0.2.1 " + ColonMac(mac) + " " + StandingName(standing) + " " +
                std::to_string(kStart - kDay) + " " + std::to_string(kStart) + " 5 0\n";
    }
    Write(text);
    const GatewayKnowledge knowledge(store, Clock());
    EXPECT_EQ(knowledge.KnownAmong(kAddress, c.candidates), c.known);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Among,
    ::testing::Values(
        AmongCase{"Nothing", {}, {kGateway, kRival}, std::nullopt},
        AmongCase{
            "OneTentative", {{kGateway, Standing::Tentative}}, {kGateway, kRival}, std::nullopt},
        AmongCase{
            "OneCorroborated", {{kGateway, Standing::Corroborated}}, {kRival, kGateway}, kGateway},
        AmongCase{"TwoCorroborated",
                  {{kGateway, Standing::Corroborated}, {kRival, Standing::Corroborated}},
                  {kGateway, kRival},
                  std::nullopt},
        AmongCase{"TrustedOutranksCorroborated",
                  {{kGateway, Standing::Corroborated}, {kRival, Standing::Trusted}},
                  {kGateway, kRival},
                  kRival},
        AmongCase{"CorroboratedOutranksTentative",
                  {{kGateway, Standing::Corroborated}, {kRival, Standing::Tentative}},
                  {kRival, kGateway},
                  kGateway},
        AmongCase{
            "VouchedNotAmongThem", {{kSpare, Standing::Trusted}}, {kGateway, kRival}, std::nullopt},
        AmongCase{"SameCandidateTwice",
                  {{kGateway, Standing::Corroborated}},
                  {kGateway, kGateway, kRival},
                  kGateway}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KnowledgeTest, ADeclaredMacIsTheOnlyWordWhenThereIsOne) {
    GatewayKnowledge knowledge({}, Clock());
    ASSERT_TRUE(knowledge.Trust(kAddress, kRival));
    knowledge.Declare(kAddress, kGateway);
    EXPECT_EQ(knowledge.KnownAmong(kAddress, {kRival, kGateway}), kGateway);
    EXPECT_EQ(knowledge.KnownAmong(kAddress, {kRival, kSpare}), std::nullopt);
    EXPECT_TRUE(knowledge.Vouches(kAddress, kGateway));
}

// --- a person's word -------------------------------------------------------------

TEST_F(KnowledgeTest, TrustDemotesTheOtherTrustedMacOfTheAddress) {
    GatewayKnowledge knowledge(store, Clock());
    ASSERT_TRUE(knowledge.Trust(kAddress, kGateway));
    ASSERT_TRUE(knowledge.Trust(InetAddr("192.0.2.9"), kSpare));
    wall += kHour;
    ASSERT_TRUE(knowledge.Trust(kAddress, kRival));
    EXPECT_EQ(StandingOf(knowledge, kRival), Standing::Trusted);
    EXPECT_EQ(StandingOf(knowledge, kGateway), Standing::Tentative);
    EXPECT_EQ(StandingOf(knowledge, kSpare, InetAddr("192.0.2.9")), Standing::Trusted)
        << "another address keeps its own";
    EXPECT_FALSE(knowledge.Vouches(kAddress, kGateway));
    // The word is kept for the next run.
    const GatewayKnowledge next(store, Clock());
    EXPECT_EQ(StandingOf(next, kRival), Standing::Trusted);
    EXPECT_EQ(StandingOf(next, kGateway), Standing::Tentative);
}

TEST_F(KnowledgeTest, TrustRefusesWhatIsNoUnicastMac) {
    GatewayKnowledge knowledge({}, Clock());
    const MacAddress multicast{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    EXPECT_FALSE(knowledge.Trust(kAddress, multicast));
    EXPECT_FALSE(knowledge.Trust(kAddress, MacAddress{}));
    EXPECT_FALSE(knowledge.Trust(0, kGateway));
    EXPECT_TRUE(knowledge.All().empty());
}

TEST_F(KnowledgeTest, ForgetTakesOneMacAndSaysWhenItWasNotKnown) {
    GatewayKnowledge knowledge(store, Clock());
    (void)knowledge.Sighted(kAddress, kGateway);
    ASSERT_TRUE(knowledge.Trust(kAddress, kRival));
    ASSERT_TRUE(knowledge.Forget(kAddress, kRival));
    EXPECT_FALSE(knowledge.Find(kAddress, kRival));
    EXPECT_TRUE(knowledge.Find(kAddress, kGateway));
    const auto again = knowledge.Forget(kAddress, kRival);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(knowledge.Forget(InetAddr("192.0.2.2"), kGateway).error().kind, ErrorKind::NotFound);
    ASSERT_TRUE(knowledge.Forget(kAddress, kGateway));
    EXPECT_TRUE(knowledge.All().empty());
    EXPECT_EQ(ReadFile(store), "");
}

// --- pruning and caps ------------------------------------------------------------

struct PruneCase {
    const char* name;
    Standing standing;
    std::int64_t unseen;
    bool kept;
};

void PrintTo(const PruneCase& c, std::ostream* out) {
    *out << c.name;
}

class Pruning : public KnowledgeTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, ForgetsWhatWasUnseenTooLongButNeverATrustedMac) {
    const PruneCase& c = GetParam();
    const std::int64_t last = kStart - c.unseen;
    Write("192.0.2.1 " + ColonMac(kGateway) + " " + StandingName(c.standing) + " " +
          std::to_string(last - kDay) + " " + std::to_string(last) + " 4 0\n");
    GatewayKnowledge loaded(store, Clock());
    EXPECT_EQ(loaded.Find(kAddress, kGateway).has_value(), c.kept) << "on load";
    // And on save, for what aged while the program ran.
    wall = kStart - c.unseen + kHour;
    Write("192.0.2.1 " + ColonMac(kGateway) + " " + StandingName(c.standing) + " " +
          std::to_string(last - kDay) + " " + std::to_string(last) + " 4 0\n");
    GatewayKnowledge running(store, Clock());
    ASSERT_TRUE(running.Find(kAddress, kGateway));
    wall = kStart;
    (void)running.Sighted(kAddress, kSpare);
    EXPECT_EQ(running.Find(kAddress, kGateway).has_value(), c.kept) << "on save";
    EXPECT_EQ(ReadFile(store).find(ColonMac(kGateway)) != std::string::npos, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Store, Pruning,
    ::testing::Values(
        PruneCase{"TentativeSeenLately", Standing::Tentative, 29 * kDay, true},
        PruneCase{"TentativeUnseenAMonth", Standing::Tentative, 31 * kDay, false},
        PruneCase{"CorroboratedUnseenAMonth", Standing::Corroborated, 31 * kDay, true},
        PruneCase{"CorroboratedUnseenAYear", Standing::Corroborated, 366 * kDay, false},
        PruneCase{"TrustedUnseenTenYears", Standing::Trusted, 3650 * kDay, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KnowledgeTest, AFullAddressLetsItsLeastRecentlySeenUntrustedMacGo) {
    GatewayKnowledge knowledge({}, Clock());
    ASSERT_TRUE(knowledge.Trust(kAddress, Mac(0)));  // the oldest of all, and trusted
    for (std::uint8_t i = 1; i < GatewayKnowledge::kMacsPerAddress; ++i) {
        wall += kMinute;
        (void)knowledge.Sighted(kAddress, Mac(i));
    }
    ASSERT_EQ(knowledge.KnownFor(kAddress).size(), GatewayKnowledge::kMacsPerAddress);
    wall += kMinute;
    (void)knowledge.Sighted(kAddress, Mac(1));  // seen again: now the most recent
    for (std::uint8_t i = 100; i < 100 + 20; ++i) {
        wall += kMinute;
        (void)knowledge.Sighted(kAddress, Mac(i));
        ASSERT_EQ(knowledge.KnownFor(kAddress).size(), GatewayKnowledge::kMacsPerAddress);
    }
    EXPECT_EQ(StandingOf(knowledge, Mac(0)), Standing::Trusted);
    EXPECT_FALSE(knowledge.Find(kAddress, Mac(2))) << "the least recently seen went first";
    EXPECT_TRUE(knowledge.Find(kAddress, Mac(119)));
}

TEST_F(KnowledgeTest, TooManyAddressesLetTheLeastRecentlySeenGoButNeverATrustedOne) {
    GatewayKnowledge knowledge({}, Clock());
    ASSERT_TRUE(knowledge.Trust(Address(0), kGateway));  // the oldest, and trusted
    for (int i = 1; i < int(GatewayKnowledge::kAddresses) + 40; ++i) {
        wall += kMinute;
        (void)knowledge.Sighted(Address(i), kGateway);
    }
    const std::vector<KnownMac> all = knowledge.All();
    EXPECT_EQ(all.size(), GatewayKnowledge::kAddresses);
    EXPECT_EQ(StandingOf(knowledge, kGateway, Address(0)), Standing::Trusted);
    EXPECT_FALSE(knowledge.Find(Address(1), kGateway));
    EXPECT_TRUE(knowledge.Find(Address(GatewayKnowledge::kAddresses + 39), kGateway));
}

TEST_F(KnowledgeTest, WhenEveryAddressIsTrustedANewOneIsNotRecorded) {
    GatewayKnowledge knowledge({}, Clock());
    for (int i = 0; i < int(GatewayKnowledge::kAddresses); ++i) {
        ASSERT_TRUE(knowledge.Trust(Address(i), kGateway));
    }
    EXPECT_EQ(knowledge.Sighted(Address(1000), kGateway), "");
    EXPECT_FALSE(knowledge.Find(Address(1000), kGateway));
    EXPECT_FALSE(knowledge.Trust(Address(1000), kGateway));
    EXPECT_EQ(knowledge.All().size(), GatewayKnowledge::kAddresses);
}

// --- the file -----------------------------------------------------------------------

TEST_F(KnowledgeTest, SavesOneLinePerMacAndLoadsItBack) {
    {
        GatewayKnowledge knowledge(store, Clock());
        for (const std::int64_t minutes : {0, 30, 60}) {
            wall = kStart + minutes * kMinute;
            (void)knowledge.Sighted(InetAddr("192.0.2.10"), kGateway);
        }
        (void)knowledge.RivalSeen(kAddress);
        (void)knowledge.Sighted(kAddress, kSpare);
        (void)knowledge.RivalSeen(kAddress);
        ASSERT_TRUE(knowledge.Trust(kAddress, kRival));
    }
    // By address as it reads (192.0.2.1 before 192.0.2.10), then by MAC.
    EXPECT_EQ(ReadFile(store),
              "192.0.2.1 02:00:5e:00:02:fe tentative 1700003600 1700003600 1 1700003600\n"
              "192.0.2.1 02:ba:d0:ba:d0:66 trusted 1700003600 1700003600 0 0\n"
              "192.0.2.10 02:00:5e:00:02:01 corroborated 1700000000 1700003600 3 0\n");
    const GatewayKnowledge next(store, Clock());
    const auto corroborated = next.Find(InetAddr("192.0.2.10"), kGateway);
    ASSERT_TRUE(corroborated);
    EXPECT_EQ(*corroborated, (KnownMac{InetAddr("192.0.2.10"), kGateway, Standing::Corroborated,
                                       kStart, kStart + kHour, 3, 0}));
    EXPECT_EQ(next.All().size(), 3u);
}

TEST_F(KnowledgeTest, AnOldLineLoadsAsTentativeLearnedNow) {
    Write("192.0.2.1 02:00:5e:00:02:01\n192.0.2.1 02-ba-d0-ba-d0-66\n");
    GatewayKnowledge knowledge(store, Clock());
    EXPECT_EQ(knowledge.Find(kAddress, kGateway),
              (KnownMac{kAddress, kGateway, Standing::Tentative, kStart, kStart, 1, 0}));
    EXPECT_EQ(StandingOf(knowledge, kRival), Standing::Tentative);
    EXPECT_EQ(knowledge.KnownAmong(kAddress, {kGateway, kRival}), std::nullopt);
    EXPECT_FALSE(knowledge.Vouches(kAddress, kGateway));
    // It still earns its standing by time.
    for (const std::int64_t minutes : {30, 60}) {
        wall = kStart + minutes * kMinute;
        (void)knowledge.Sighted(kAddress, kGateway);
    }
    EXPECT_EQ(StandingOf(knowledge, kGateway), Standing::Corroborated);
}

// Lines that are no knowledge; the good line beside them still is.
struct DamagedCase {
    const char* name;
    std::string line;
};

void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedLine : public KnowledgeTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedLine, IsNoKnowledge) {
    Write(GetParam().line +
          "\n192.0.2.9 02:00:5e:00:02:fe corroborated 1699990000 1699999000 4 0\n");
    const GatewayKnowledge knowledge(store, Clock());
    const std::vector<KnownMac> all = knowledge.All();
    ASSERT_EQ(all.size(), 1u) << GetParam().line;
    EXPECT_EQ(all[0].mac, kSpare);
}

INSTANTIATE_TEST_SUITE_P(
    Store, DamagedLine,
    ::testing::Values(
        DamagedCase{"Garbage", "\x01\xff garbage \x7f"}, DamagedCase{"AddressOnly", "192.0.2.1"},
        DamagedCase{"BadAddress", "192.0.2.300 02:00:5e:00:02:01"},
        DamagedCase{"ZeroAddress", "0.0.0.0 02:00:5e:00:02:01"},
        DamagedCase{"MulticastMac", "192.0.2.1 01:00:5e:00:00:01 trusted 1 2 3 0"},
        DamagedCase{"ShortMac", "192.0.2.1 02:00:5e:00:02"},
        DamagedCase{"UnknownStanding", "192.0.2.1 02:00:5e:00:02:01 declared 1 2 3 0"},
        DamagedCase{"FirstAfterLast", "192.0.2.1 02:00:5e:00:02:01 trusted 5 4 3 0"},
        DamagedCase{"NegativeTime", "192.0.2.1 02:00:5e:00:02:01 trusted -5 4 3 0"},
        DamagedCase{"NotANumber", "192.0.2.1 02:00:5e:00:02:01 trusted 1 2 three 0"},
        DamagedCase{"HugeNumber",
                    "192.0.2.1 02:00:5e:00:02:01 trusted 1 2 99999999999999999999999 0"},
        DamagedCase{"TooManyWords", "192.0.2.1 02:00:5e:00:02:01 trusted 1 2 3 0 extra"},
        DamagedCase{"FiveWords", "192.0.2.1 02:00:5e:00:02:01 trusted 1 2"},
        DamagedCase{"Overlong",
                    "192.0.2.1 02:00:5e:00:02:01 trusted 1 2 3 0" + std::string(100000, ' ')}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KnowledgeTest, TimesAheadOfTheClockAreClampedToNow) {
    Write("192.0.2.1 02:00:5e:00:02:01 corroborated 1700000000 9000000000 4 9000000000\n");
    const GatewayKnowledge knowledge(store, Clock());
    const auto known = knowledge.Find(kAddress, kGateway);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->lastSeen, kStart);
    EXPECT_EQ(known->rivalSeen, kStart);
}

TEST_F(KnowledgeTest, DuplicateLinesKeepTheFirstAndOneTrustedMacPerAddress) {
    Write(
        "192.0.2.1 02:00:5e:00:02:01 trusted 1699990000 1699999000 4 0\n"
        "192.0.2.1 02:00:5e:00:02:01 tentative 1699990000 1699999999 1 0\n"
        "192.0.2.1 02:ba:d0:ba:d0:66 trusted 1699990000 1699999000 4 0\n");
    const GatewayKnowledge knowledge(store, Clock());
    EXPECT_EQ(knowledge.KnownFor(kAddress).size(), 2u);
    EXPECT_EQ(StandingOf(knowledge, kGateway), Standing::Trusted);
    EXPECT_EQ(knowledge.Find(kAddress, kGateway)->lastSeen, 1699999000);
    EXPECT_EQ(StandingOf(knowledge, kRival), Standing::Tentative);
}

TEST_F(KnowledgeTest, AHostileFileStaysWithinTheCaps) {
    // Far more lines than the caps hold, most of them for one address.
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text += Ipv4Text(Address(i)).str() + " 02:00:5e:00:02:01\n";
    }
    for (int i = 0; i < 1500; ++i) {
        text += "192.0.2.1 " + ColonMac(Mac(std::uint8_t(i), std::uint8_t(i >> 8))) +
                " corroborated 1699990000 " + std::to_string(1699990000 + i) + " 4 0\n";
    }
    Write(text);
    const GatewayKnowledge knowledge(store, Clock());
    EXPECT_EQ(knowledge.KnownFor(kAddress).size(), GatewayKnowledge::kMacsPerAddress);
    EXPECT_LE(knowledge.All().size(),
              GatewayKnowledge::kAddresses * GatewayKnowledge::kMacsPerAddress);
    // The most recently seen of the flood are the ones kept.
    EXPECT_TRUE(knowledge.Find(kAddress, Mac(std::uint8_t(1499), std::uint8_t(1499 >> 8))));
}

TEST_F(KnowledgeTest, AnOversizedFileIsNoKnowledge) {
    std::string text = "192.0.2.1 02:00:5e:00:02:01 trusted 1699990000 1699999000 4 0\n";
    text += std::string(8 * 1024 * 1024, '#');
    Write(text);
    const GatewayKnowledge knowledge(store, Clock());
    EXPECT_TRUE(knowledge.All().empty());
}

TEST_F(KnowledgeTest, AFailedSaveIsToldAndTheRecordHoldsForThisRun) {
    GatewayKnowledge knowledge(folder.Path().string() + "/missing/gateways", Clock());
    EXPECT_NE(knowledge.Sighted(kAddress, kGateway), "");
    EXPECT_TRUE(knowledge.Find(kAddress, kGateway));
    EXPECT_FALSE(knowledge.Trust(kAddress, kGateway));
    EXPECT_EQ(StandingOf(knowledge, kGateway), Standing::Trusted);
}

TEST(KnowledgeText, StandingNamesRoundTrip) {
    for (const Standing standing :
         {Standing::Tentative, Standing::Corroborated, Standing::Trusted}) {
        EXPECT_EQ(ParseStanding(StandingName(standing)), standing);
    }
    EXPECT_EQ(std::string(StandingName(Standing::Corroborated)), "corroborated");
    EXPECT_EQ(ParseStanding("declared"), std::nullopt);
    EXPECT_EQ(ParseStanding("Trusted"), std::nullopt);
}

}  // namespace
}  // namespace wardlyn
