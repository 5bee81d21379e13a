#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "arp/address_text.h"
#include "arp/arp_list_row.h"

namespace wardlyn {
namespace {

// The list's IP column and the gateway text are compared byte for byte, so
// our formatter must write exactly what inet_ntoa() writes.
TEST(Ipv4TextTest, WritesWhatInetNtoaWrites) {
    for (const char* text : {"0.0.0.0", "255.255.255.255", "192.0.2.1", "10.0.0.10", "1.20.100.9",
                             "172.16.254.99", "100.10.1.0"}) {
        const std::uint32_t address = ::inet_addr(text);
        in_addr in{address};
        EXPECT_EQ(Ipv4Text(address).view(), ::inet_ntoa(in)) << text;
        EXPECT_EQ(Ipv4Text(address).view(), text);
    }
}

TEST(MacTextTest, SixLowerCasePairsJoinedByDashes) {
    struct Case {
        std::uint8_t bytes[6];
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, "00-00-00-00-00-00"},
        {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, "aa-bb-cc-dd-ee-ff"},
        {{0x02, 0x1a, 0x2B, 0x3c, 0x4D, 0x5e}, "02-1a-2b-3c-4d-5e"},
    };
    for (const Case& c : cases) EXPECT_EQ(MacText(c.bytes).view(), c.text);
}

TEST(InetAddrTest, RejectsTextThatIsNoAddress) {
    EXPECT_EQ(InetAddr("192.0.2.1"), ::inet_addr("192.0.2.1"));
    EXPECT_EQ(InetAddr("not an address"), INADDR_NONE);
    EXPECT_EQ(InetAddr(""), INADDR_NONE);
}

TEST(BindingKindLabelTest, LabelsEveryType) {
    struct Case {
        std::uint32_t type;
        std::string_view label;
    };
    const Case cases[] = {
        {0, " 无效方式 "}, {1, " 其他方式 "}, {2, " 无效方式 "},          {3, " 动态学习 "},
        {4, " 静态保护 "}, {5, " 无效方式 "}, {0xffffffff, " 无效方式 "},
    };
    for (const Case& c : cases) EXPECT_EQ(BindingKindLabel(c.type), c.label) << c.type;
}

TEST(ArpListRowTest, ShowsSixPairsWhateverTheLengthSays) {
    MIB_IPNETROW row;
    row.dwAddr = ::inet_addr("192.0.2.7");
    row.dwPhysAddrLen = 0;  // an incomplete entry
    const std::uint8_t mac[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x77, 0x77};
    std::copy(std::begin(mac), std::end(mac), row.bPhysAddr);
    row.dwType = 2;

    const ArpListRow listed(row, false);
    EXPECT_EQ(listed.HostType(), " 内网主机 ");
    EXPECT_EQ(listed.Ip().view(), "192.0.2.7");
    EXPECT_EQ(listed.Mac().view(), "de-ad-be-ef-00-01");
    EXPECT_EQ(listed.BindType(), " 无效方式 ");
    EXPECT_EQ(ArpListRow(row, true).HostType(), " 默认网关 ");
}

}  // namespace
}  // namespace wardlyn
