#include "app/unpin_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "tests/fakes/fake_arp_filter.h"
#include "tests/fakes/fake_ip_helper.h"
#include "tests/fixtures/case_names.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

struct UnpinCase {
    const char* name;
    bool defaultRoute;                // else the route went before --unpin ran
    std::vector<MIB_IPNETROW> table;  // besides nothing: the PC's own table
    std::vector<const char*> lifted;  // "ifIndex ip" of the entries made dynamic
    const char* said;
};

const std::vector<UnpinCase> kUnpinCases{
    {"OwnPinOfTheGateway",
     true,
     {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac)},
     {"2 192.0.2.1"},
     "Lifted the pin of 192.0.2.1 (02-00-5e-00-02-01) on interface 2"},
    // The stopping service runs --unpin after the route went with the link.
    {"OwnPinWithoutADefaultRoute",
     false,
     {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac)},
     {"2 192.0.2.1"},
     "Lifted the pin of 192.0.2.1"},
    // The gateway's route moved to a second interface, or to another gateway.
    {"OwnPinsOnEveryInterface",
     true,
     {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac),
      FakeIpHelper::OwnPin(3, "192.0.2.1", kGatewayMac),
      FakeIpHelper::OwnPin(3, "198.51.100.1", kAttackerMac)},
     {"2 192.0.2.1", "3 192.0.2.1", "3 198.51.100.1"},
     "on interface 3"},
    // An administrator's pins, of the gateway and of a printer, and a noarp
    // entry, are theirs; a learned entry is no pin.
    {"AdministratorsEntriesStay",
     true,
     {FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_STATIC),
      FakeIpHelper::Row(2, "192.0.2.50", kAttackerMac, MIB_IPNET_TYPE_STATIC),
      FakeIpHelper::Row(2, "192.0.2.20", kAttackerMac, MIB_IPNET_TYPE_DYNAMIC)},
     {},
     "No pin of wardlyn's to lift"},
};

class UnpinTest : public ::testing::TestWithParam<UnpinCase> {};

TEST_P(UnpinTest, LiftsOurPinsWhereverTheyAreAndNothingElse) {
    const UnpinCase& c = GetParam();
    FakeIpHelper net;
    net.SetUpPcWithGateway();
    if (!c.defaultRoute) {
        net.adapters.clear();
        net.AddAdapter(2, {"0.0.0.0"});
    }
    net.table = c.table;
    std::string said;
    EXPECT_EQ(RunUnpin(net, nullptr, [&](const char* text) { said += text; }), 0);
    EXPECT_THAT(said, HasSubstr(c.said));

    std::vector<std::string> lifted;
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        const MIB_IPNETROW& now = net.table[i];
        EXPECT_EQ(std::memcmp(now.bPhysAddr, c.table[i].bPhysAddr, 6), 0) << "the MAC stays";
        if (now.dwType != c.table[i].dwType) {
            EXPECT_EQ(now.dwType, MIB_IPNET_TYPE_DYNAMIC);
            lifted.push_back(std::to_string(now.dwIndex) + " " + Ipv4Text(now.dwAddr).str());
        }
    }
    EXPECT_THAT(lifted, ::testing::ElementsAreArray(c.lifted));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpinTest, ::testing::ValuesIn(kUnpinCases), CaseName());

TEST(UnpinFailureTest, AFailedWriteOrAnUnreadableTableIsAFailure) {
    FakeIpHelper net;
    net.SetUpPcWithGateway();
    net.table = {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac)};
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    net.setFailuresLeft = 2;
    std::string said;
    EXPECT_EQ(RunUnpin(net, nullptr, [&](const char* text) { said += text; }), 1);
    EXPECT_THAT(said, HasSubstr("Cannot lift the pin of 192.0.2.1"));

    net.loadNetError = wardlyn::testing::PermissionError("RTM_GETNEIGH");
    EXPECT_EQ(RunUnpin(net, nullptr, [&](const char* text) { said += text; }), 1);
    EXPECT_THAT(said, HasSubstr("Cannot read the ARP table"));
}

// An orphan rule after a crash must not outlive the pins it guarded; one
// that cannot go is told and changes nothing of the pins' status.
TEST(UnpinFilterTest, TheKernelsArpRulesGoToo) {
    FakeIpHelper net;
    net.SetUpPcWithGateway();
    net.table = {FakeIpHelper::OwnPin(2, "192.0.2.1", kGatewayMac)};
    wardlyn::testing::FakeArpFilter filter;
    filter.present = true;
    std::string said;
    EXPECT_EQ(RunUnpin(net, &filter, [&](const char* text) { said += text; }), 0);
    EXPECT_FALSE(filter.present);

    filter.present = true;
    filter.failure = wardlyn::testing::PermissionError("nftables");
    EXPECT_EQ(RunUnpin(net, &filter, [&](const char* text) { said += text; }), 0);
    EXPECT_THAT(said, HasSubstr("Cannot remove the kernel's ARP rules"));
}

}  // namespace
}  // namespace wardlyn
