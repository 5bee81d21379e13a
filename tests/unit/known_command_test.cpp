#include "app/known_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arp/address_text.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;

constexpr MacAddress kGateway{0x02, 0x00, 0x5E, 0x00, 0x02, 0x01};
constexpr MacAddress kSpare{0x02, 0x00, 0x5E, 0x00, 0x02, 0xFE};

TEST(KnownCommandTest, RowsListTheDeclaredMacsFirstThenTheRecords) {
    std::int64_t wall = 1'700'000'000;
    GatewayKnowledge knowledge({}, [&wall] { return wall; });
    (void)knowledge.Sighted(InetAddr("192.0.2.1"), kGateway);
    wall += 60;
    ASSERT_TRUE(knowledge.Trust(InetAddr("192.0.2.1"), kSpare));
    knowledge.Declare(InetAddr("198.51.100.1"), kGateway);
    const std::vector<KnownRow> rows = KnownRows(&knowledge);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].address, "198.51.100.1");
    EXPECT_EQ(rows[0].standing, "declared");
    EXPECT_EQ(rows[0].firstSeen, 0u);
    EXPECT_EQ(rows[1].mac, "02:00:5e:00:02:01");
    EXPECT_EQ(rows[1].standing, "tentative");
    EXPECT_EQ(rows[1].firstSeen, 1'700'000'000u);
    EXPECT_EQ(rows[2].standing, "trusted");
    EXPECT_EQ(rows[2].lastSeen, 1'700'000'060u);
    EXPECT_TRUE(KnownRows(nullptr).empty());
}

TEST(KnownCommandTest, TableShowsDatesAndNeverControlCharacters) {
    const std::string table =
        KnownTable({{"192.0.2.1", "02:00:5e:00:02:01", "trusted", 1'700'000'000, 1'767'225'600},
                    {"192.0.2.9", "02:00:5e:00:02:fe", "declared", 0, 0},
                    {"192.0.2.\x1b[2J", "x\n", "tentative", 1, 1}});
    EXPECT_THAT(table, HasSubstr("ADDRESS"));
    EXPECT_THAT(table, HasSubstr("192.0.2.1       02:00:5e:00:02:01  trusted       "
                                 "2023-11-14 22:13 UTC  2026-01-01 00:00 UTC\n"));
    EXPECT_THAT(table, HasSubstr("declared      -                     -\n"));
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
    EXPECT_EQ(KnownTable({}), "No gateway's MAC is known.\n");
}

}  // namespace
}  // namespace wardlyn
