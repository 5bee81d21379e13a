#include "app/unpin_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/fake_ip_helper.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using wardlyn::testing::FakeIpHelper;
using wardlyn::testing::kAttackerMac;
using wardlyn::testing::kGatewayMac;

class UnpinTest : public ::testing::Test {
protected:
    void SetUp() override { net.SetUpPcWithGateway(); }

    int Unpin() {
        return RunUnpin(net, [this](const char* text) { said += text; });
    }

    FakeIpHelper net;
    std::string said;
};

TEST_F(UnpinTest, LeftPinBecomesDynamicWithTheSameMac) {
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_STATIC));
    EXPECT_EQ(Unpin(), 0);
    const MIB_IPNETROW* entry = net.Find(2, "192.0.2.1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dwType, MIB_IPNET_TYPE_DYNAMIC);
    EXPECT_TRUE(std::equal(kGatewayMac.begin(), kGatewayMac.end(), entry->bPhysAddr));
    EXPECT_THAT(said, HasSubstr("Lifted the pin of 192.0.2.1 (02-00-5e-00-02-01)"));
}

TEST_F(UnpinTest, OtherEntriesAreLeftAlone) {
    // A host's static entry, and the gateway's address on another interface.
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.50", kAttackerMac, MIB_IPNET_TYPE_STATIC));
    net.table.push_back(FakeIpHelper::Row(3, "192.0.2.1", kAttackerMac, MIB_IPNET_TYPE_STATIC));
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_DYNAMIC));
    EXPECT_EQ(Unpin(), 0);
    EXPECT_THAT(net.calls, ::testing::Not(::testing::Contains(HasSubstr("set"))));
    EXPECT_THAT(said, HasSubstr("No pin of 192.0.2.1 to lift"));
}

TEST_F(UnpinTest, NoGatewayIsNothingToDo) {
    net.adapters.clear();
    net.AddAdapter(2, {"0.0.0.0"});
    EXPECT_EQ(Unpin(), 0);
    EXPECT_THAT(said, HasSubstr("No default gateway"));
}

TEST_F(UnpinTest, FailedWriteIsAFailure) {
    net.table.push_back(FakeIpHelper::Row(2, "192.0.2.1", kGatewayMac, MIB_IPNET_TYPE_STATIC));
    net.setError = wardlyn::testing::PermissionError("RTM_NEWNEIGH");
    net.setFailuresLeft = 1;
    EXPECT_EQ(Unpin(), 1);
    EXPECT_THAT(said, HasSubstr("Cannot lift the pin of 192.0.2.1"));
}

TEST_F(UnpinTest, UnreadableTableIsAFailure) {
    net.loadNetError = wardlyn::testing::PermissionError("RTM_GETNEIGH");
    EXPECT_EQ(Unpin(), 1);
}

}  // namespace
}  // namespace wardlyn
