// rtnetlink messages as the kernel writes them, parsed into the IP-helper
// records, and the requests we write, byte for byte. Multi-byte fields of
// netlink headers are in host order: the literal arrays assume a
// little-endian host.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "arp/netlink/adapters.h"
#include "arp/netlink/addresses.h"
#include "arp/netlink/links.h"
#include "arp/netlink/neighbours.h"
#include "arp/netlink/netlink_parse.h"
#include "arp/netlink/netlink_request.h"
#include "arp/netlink/netlink_socket.h"
#include "arp/netlink/network_events.h"
#include "arp/netlink/routes.h"

#include "arp/address_text.h"

namespace wardlyn::netlink {
namespace {

using ByteVector = std::vector<std::byte>;

// Test cases print as their name, so ctest's test names stay readable.
template <class Case>
requires requires(const Case& c) {
    // Restricts the overload to types whose name converts to std::string; other types keep gtest's
    // own printing.
    std::string(c.name);
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

// Copies the raw bytes of data, then zero-fills to the next multiple of four. The padding is
// computed from the size of out as a whole, so out has to start aligned. A 6-byte MAC after a
// 4-byte header ends at 10 and is padded to 12.
template <class T>
void AppendPadded(ByteVector& out, const T* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
    out.resize(Align(out.size()));
}

// Takes ints so that tables of literals need no casts; a value outside 0 to 255 would keep just
// its low byte.
ByteVector FromInts(std::initializer_list<int> values) {
    ByteVector bytes;
    for (int value : values) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

// struct rtattr, then the payload padded to four bytes.
ByteVector Attribute(std::uint16_t type, const ByteVector& payload) {
    // rta_len counts the header and the payload but not the padding: a MAC gives 4 + 6 = 10
    // although 12 bytes are written.
    rtattr header{static_cast<unsigned short>(sizeof(rtattr) + payload.size()), type};
    ByteVector bytes;
    AppendPadded(bytes, &header, sizeof header);
    AppendPadded(bytes, payload.data(), payload.size());
    return bytes;
}

ByteVector U32Attribute(std::uint16_t type, std::uint32_t value) {
    ByteVector payload(sizeof value);
    std::memcpy(payload.data(), &value, sizeof value);
    return Attribute(type, payload);
}

// InetAddr returns the address with its bytes already in network order, so a plain memory copy
// lays out 192, 0, 2, 1.
ByteVector IpAttribute(std::uint16_t type, const char* ip) {
    return U32Attribute(type, InetAddr(ip));
}

// Adds no padding of its own, so the parts must already be aligned, as the results of Attribute
// and Message are.
ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector bytes;
    for (const ByteVector& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// nlmsghdr, the family header, then the attributes.
template <class FamilyHeader>
ByteVector Message(std::uint16_t type, const FamilyHeader& family,
                   std::initializer_list<ByteVector> attributes = {}) {
    // Room for the header comes first and is filled in last, because nlmsg_len is the size of the
    // finished message. Sequence and port id stay zero.
    ByteVector bytes(sizeof(nlmsghdr));
    AppendPadded(bytes, &family, sizeof family);
    const ByteVector body = Concat(attributes);
    bytes.insert(bytes.end(), body.begin(), body.end());
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// ---- framing -------------------------------------------------------------

TEST(ForEachMessage, SplitsABufferAndRefusesATruncatedMessage) {
    ndmsg family{};
    family.ndm_family = AF_INET;
    // The two messages differ in length, 16 + 12 + 8 = 36 bytes against 16 + 12 = 28, so the
    // recorded sizes show which ones were delivered and in what order.
    const ByteVector first = Message(RTM_NEWNEIGH, family, {IpAttribute(NDA_DST, "192.0.2.1")});
    const ByteVector second = Message(RTM_NEWNEIGH, family);
    const ByteVector buffer = Concat({first, second});

    std::vector<std::size_t> sizes;
    EXPECT_TRUE(
        ForEachMessage(Bytes(buffer), [&](Bytes message) { sizes.push_back(message.size()); }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{first.size(), second.size()}));

    sizes.clear();
    // The second header still claims 28 bytes but 27 remain. The first message is delivered before
    // the walk returns false, so a caller may already have acted on part of the buffer.
    const Bytes cut = Bytes(buffer).first(buffer.size() - 1);
    EXPECT_FALSE(ForEachMessage(cut, [&](Bytes message) { sizes.push_back(message.size()); }));
    EXPECT_EQ(sizes, std::vector<std::size_t>{first.size()});
}

TEST(AttributeTable, StopsAtAnAttributeThatRunsPastTheEnd) {
    ByteVector attributes =
        Concat({IpAttribute(NDA_DST, "192.0.2.1"), Attribute(NDA_LLADDR, ByteVector(6))});
    // The first attribute takes 8 bytes, so index 8 is the low byte of the second one's rta_len.
    // It changes from 10 to 200 while 12 bytes remain.
    attributes[sizeof(rtattr) + 4] = std::byte{200};  // the second one's length
    const AttributeTable table{Bytes(attributes)};
    EXPECT_EQ(table.U32(NDA_DST), InetAddr("192.0.2.1"));
    EXPECT_FALSE(table.Has(NDA_LLADDR));
}

// ---- neighbours ----------------------------------------------------------

TEST(ParseNeighbour, ReadsAMessageAsTheKernelWritesIt) {
    // clang-format off
    const ByteVector message = FromInts({
        76, 0, 0, 0,         // nlmsg_len
        28, 0,               // nlmsg_type: RTM_NEWNEIGH
        2, 0,                // nlmsg_flags: NLM_F_MULTI
        1, 0, 0, 0,          // nlmsg_seq
        0x39, 0x30, 0, 0,    // nlmsg_pid
        2, 0, 0, 0,          // ndm_family AF_INET, padding
        7, 0, 0, 0,          // ndm_ifindex
        2, 0,                // ndm_state: NUD_REACHABLE
        0,                   // ndm_flags
        1,                   // ndm_type: RTN_UNICAST
        8, 0, 1, 0,          // NDA_DST, 8 bytes
        192, 0, 2, 1,        //   the address
        10, 0, 2, 0,         // NDA_LLADDR, 10 bytes
        2, 0, 0, 0, 0, 1,    //   the MAC
        0, 0,                //   padding
        20, 0, 3, 0,         // NDA_CACHEINFO, 20 bytes
        250, 0, 0, 0,        //   ndm_confirmed: 250 ticks (USER_HZ) ago
        10, 0, 0, 0,         //   ndm_used
        40, 0, 0, 0,         //   ndm_updated
        1, 0, 0, 0,          //   ndm_refcnt
        8, 0, 4, 0,          // NDA_PROBES
        0, 0, 0, 0,
    });
    // clang-format on
    const auto row = ParseNeighbour(Bytes(message));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dwIndex, 7u);
    EXPECT_EQ(row->dwAddr, InetAddr("192.0.2.1"));
    EXPECT_EQ(row->dwType, MIB_IPNET_TYPE_DYNAMIC);
    ASSERT_EQ(row->dwPhysAddrLen, 6u);
    const std::uint8_t mac[8] = {2, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(row->bPhysAddr, mac, sizeof mac), 0);
    EXPECT_EQ(row->confirmedAgoMs, static_cast<std::uint32_t>(250 * 1000 / ::sysconf(_SC_CLK_TCK)));
}

struct StateCase {
    const char* name;
    std::uint16_t state;
    std::uint32_t type;
};

class ArpTypeFromStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ArpTypeFromStateTest, MapsKernelStates) {
    EXPECT_EQ(ArpTypeFromState(GetParam().state), GetParam().type);
}

// The states fall into four groups: settled without ageing is static, usable or being rechecked is
// dynamic, unresolved or failed is invalid, and no state at all, NUD_NONE being 0, is other.
INSTANTIATE_TEST_SUITE_P(
    States, ArpTypeFromStateTest,
    ::testing::Values(StateCase{"Permanent", NUD_PERMANENT, MIB_IPNET_TYPE_STATIC},
                      StateCase{"NoArp", NUD_NOARP, MIB_IPNET_TYPE_STATIC},
                      StateCase{"Reachable", NUD_REACHABLE, MIB_IPNET_TYPE_DYNAMIC},
                      StateCase{"Stale", NUD_STALE, MIB_IPNET_TYPE_DYNAMIC},
                      StateCase{"Delay", NUD_DELAY, MIB_IPNET_TYPE_DYNAMIC},
                      StateCase{"Probe", NUD_PROBE, MIB_IPNET_TYPE_DYNAMIC},
                      StateCase{"Incomplete", NUD_INCOMPLETE, MIB_IPNET_TYPE_INVALID},
                      StateCase{"Failed", NUD_FAILED, MIB_IPNET_TYPE_INVALID},
                      StateCase{"None", NUD_NONE, MIB_IPNET_TYPE_OTHER}),
    [](const auto& test) { return std::string(test.param.name); });

// Interface 3 and NUD_PERMANENT are fixed here, and later tests expect them back as ifIndex 3 and
// MIB_IPNET_TYPE_STATIC.
ndmsg Neighbour(std::uint8_t family, std::uint8_t flags = 0) {
    ndmsg header{};
    header.ndm_family = family;
    header.ndm_ifindex = 3;
    header.ndm_state = NUD_PERMANENT;
    header.ndm_flags = flags;
    return header;
}

const ByteVector kMacAttribute = Attribute(NDA_LLADDR, FromInts({2, 0, 0, 0, 0, 1}));

TEST(ParseNeighbour, WithoutCacheInfoSaysNothingOfItsConfirmation) {
    const auto row = ParseNeighbour(
        Bytes(Message(RTM_NEWNEIGH, Neighbour(AF_INET), {IpAttribute(NDA_DST, "192.0.2.1")})));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->confirmedAgoMs);
}

TEST(ParseNeighbour, ACacheInfoTooShortIsNotRead) {
    const auto row = ParseNeighbour(Bytes(
        Message(RTM_NEWNEIGH, Neighbour(AF_INET),
                {IpAttribute(NDA_DST, "192.0.2.1"), Attribute(NDA_CACHEINFO, ByteVector(8))})));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->confirmedAgoMs);
}

TEST(ParseNeighbour, AnAgeBeyondMillisecondsStopsAtTheLargest) {
    const auto row = ParseNeighbour(Bytes(Message(
        RTM_NEWNEIGH, Neighbour(AF_INET),
        {IpAttribute(NDA_DST, "192.0.2.1"),
         Attribute(NDA_CACHEINFO,
                   FromInts({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))})));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->confirmedAgoMs, UINT32_MAX);
}

TEST(ParseNeighbour, WithoutLinkAddressHasLengthZero) {
    const auto row = ParseNeighbour(
        Bytes(Message(RTM_NEWNEIGH, Neighbour(AF_INET), {IpAttribute(NDA_DST, "192.0.2.1")})));
    ASSERT_TRUE(row);
    // A missing link address does not drop the entry: the row comes back with length 0, and its
    // type still follows from the NUD_PERMANENT state.
    EXPECT_EQ(row->dwPhysAddrLen, 0u);
    EXPECT_EQ(row->dwType, MIB_IPNET_TYPE_STATIC);
}

// The writer's mark that the kernel keeps with an entry: ours tells our pins
// from an administrator's.
TEST(ParseNeighbour, ReadsTheWritersMark) {
    // Both messages are permanent entries for the same address and MAC; they differ in
    // NDA_PROTOCOL alone, so neither the static type nor the MAC may decide ownership.
    const auto row =
        ParseNeighbour(Bytes(Message(RTM_NEWNEIGH, Neighbour(AF_INET),
                                     {IpAttribute(NDA_DST, "192.0.2.1"), kMacAttribute,
                                      Attribute(NDA_PROTOCOL, FromInts({kOwnEntryProtocol}))})));
    ASSERT_TRUE(row);
    EXPECT_TRUE(IsOwnPin(*row));
    const auto unmarked = ParseNeighbour(Bytes(Message(
        RTM_NEWNEIGH, Neighbour(AF_INET), {IpAttribute(NDA_DST, "192.0.2.1"), kMacAttribute})));
    ASSERT_TRUE(unmarked);
    EXPECT_FALSE(IsOwnPin(*unmarked));
}

// An entry the kernel keeps without ARP (loopback, a NOARP device, a
// multicast address) is marked so that the list can leave it out.
TEST(ParseNeighbour, MarksEntriesKeptWithoutArp) {
    // NUD_NOARP and NUD_PERMANENT both become MIB_IPNET_TYPE_STATIC, so the type cannot tell them
    // apart and the row needs bNoArp besides.
    for (const auto& [state, noArp] : {std::pair{NUD_NOARP, true}, std::pair{NUD_PERMANENT, false},
                                       std::pair{NUD_REACHABLE, false}}) {
        ndmsg header = Neighbour(AF_INET);
        header.ndm_state = static_cast<std::uint16_t>(state);
        const auto row = ParseNeighbour(
            Bytes(Message(RTM_NEWNEIGH, header, {IpAttribute(NDA_DST, "0.0.0.0"), kMacAttribute})));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->bNoArp, noArp) << state;
    }
}

struct SkippedNeighbour {
    const char* name;
    ByteVector message;
};

class ParseNeighbourSkips : public ::testing::TestWithParam<SkippedNeighbour> {};

TEST_P(ParseNeighbourSkips, NotAnIpv4Entry) {
    EXPECT_EQ(ParseNeighbour(Bytes(GetParam().message)), std::nullopt);
}

// Proxy and DeletedEntry carry a complete address, and a missing MAC is allowed, so it is the
// NTF_PROXY flag and the message type that exclude them. HeaderOnly is 16 zero bytes with no room
// for an ndmsg.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseNeighbourSkips,
    ::testing::Values(
        SkippedNeighbour{"Proxy", Message(RTM_NEWNEIGH, Neighbour(AF_INET, NTF_PROXY),
                                          {IpAttribute(NDA_DST, "192.0.2.1")})},
        SkippedNeighbour{"Ipv6", Message(RTM_NEWNEIGH, Neighbour(AF_INET6),
                                         {Attribute(NDA_DST, ByteVector(16)), kMacAttribute})},
        SkippedNeighbour{"Bridge", Message(RTM_NEWNEIGH, Neighbour(AF_BRIDGE), {kMacAttribute})},
        SkippedNeighbour{"NoDestination",
                         Message(RTM_NEWNEIGH, Neighbour(AF_INET), {kMacAttribute})},
        SkippedNeighbour{"DeletedEntry", Message(RTM_DELNEIGH, Neighbour(AF_INET),
                                                 {IpAttribute(NDA_DST, "192.0.2.1")})},
        SkippedNeighbour{"HeaderOnly", ByteVector(sizeof(nlmsghdr))}),
    [](const auto& test) { return std::string(test.param.name); });

MIB_IPNETROW RowAt(const char* ip, std::uint32_t ifIndex) {
    MIB_IPNETROW row;
    row.dwAddr = InetAddr(ip);
    row.dwIndex = ifIndex;
    return row;
}

TEST(SortNeighbours, AscendingAddressAsANumberThenInterface) {
    IpNetTable table{RowAt("192.0.2.10", 2), RowAt("192.0.2.9", 2), RowAt("10.0.0.200", 5),
                     RowAt("192.0.2.9", 1), RowAt("192.0.3.1", 1)};
    SortNeighbours(table);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const auto& row : table) {
        order.emplace_back(row.dwAddr, row.dwIndex);
    }
    EXPECT_EQ(order,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{InetAddr("10.0.0.200"), 5},
                                                                    {InetAddr("192.0.2.9"), 1},
                                                                    {InetAddr("192.0.2.9"), 2},
                                                                    {InetAddr("192.0.2.10"), 2},
                                                                    {InetAddr("192.0.3.1"), 1}}));
}

// ---- addresses -----------------------------------------------------------

ifaddrmsg AddressHeader(std::uint8_t family, std::uint32_t index) {
    ifaddrmsg header{};
    header.ifa_family = family;
    header.ifa_prefixlen = 24;
    header.ifa_index = index;
    return header;
}

TEST(ParseAddress, PrefersTheLocalAddressOverThePeer) {
    // On a point-to-point link IFA_ADDRESS is the far end's.
    const auto pointToPoint = ParseAddress(Bytes(
        Message(RTM_NEWADDR, AddressHeader(AF_INET, 4),
                {IpAttribute(IFA_ADDRESS, "192.0.2.99"), IpAttribute(IFA_LOCAL, "192.0.2.10")})));
    ASSERT_TRUE(pointToPoint);
    // The peer's address comes first in the message, so taking the first address found would give
    // 192.0.2.99.
    EXPECT_EQ(pointToPoint->dwAddr, InetAddr("192.0.2.10"));
    EXPECT_EQ(pointToPoint->dwIndex, 4u);

    const auto addressOnly = ParseAddress(Bytes(
        Message(RTM_NEWADDR, AddressHeader(AF_INET, 4), {IpAttribute(IFA_ADDRESS, "192.0.2.11")})));
    ASSERT_TRUE(addressOnly);
    EXPECT_EQ(addressOnly->dwAddr, InetAddr("192.0.2.11"));

    EXPECT_FALSE(ParseAddress(Bytes(Message(RTM_NEWADDR, AddressHeader(AF_INET6, 4),
                                            {Attribute(IFA_ADDRESS, ByteVector(16))}))));
}

TEST(SortAddresses, AscendingAddressAsANumber) {
    IpAddrTable table{
        {InetAddr("192.0.2.10"), 2}, {InetAddr("127.0.0.1"), 1}, {InetAddr("192.0.2.9"), 3}};
    SortAddresses(table);
    EXPECT_EQ(table[0].dwAddr, InetAddr("127.0.0.1"));
    EXPECT_EQ(table[1].dwAddr, InetAddr("192.0.2.9"));
    EXPECT_EQ(table[2].dwAddr, InetAddr("192.0.2.10"));
    // The lookup goes by interface index, not by position: index 3 sits in the second row. An
    // interface without an address gives nullopt, not address zero.
    EXPECT_EQ(FirstAddressOf(table, 3), InetAddr("192.0.2.9"));
    EXPECT_EQ(FirstAddressOf(table, 9), std::nullopt);
}

// ---- links ---------------------------------------------------------------

TEST(ParseLink, ReadsIndexNameAndLoopback) {
    ifinfomsg header{};
    header.ifi_index = 1;
    header.ifi_flags = IFF_UP | IFF_LOOPBACK;
    const auto loopback = ParseLink(Bytes(
        Message(RTM_NEWLINK, header,
                {U32Attribute(IFLA_MTU, 65536), Attribute(IFLA_IFNAME, FromInts({'l', 'o', 0}))})));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->index, 1u);
    // The attribute carries three bytes, 'l', 'o' and a terminating NUL, and the NUL must not end
    // up in the name. IFLA_MTU comes first and has to be passed over.
    EXPECT_EQ(loopback->name, "lo");
    EXPECT_TRUE(loopback->loopback);

    header.ifi_index = 12;
    header.ifi_flags = IFF_UP | IFF_BROADCAST;
    const auto ethernet = ParseLink(Bytes(
        Message(RTM_NEWLINK, header, {Attribute(IFLA_IFNAME, FromInts({'e', 't', 'h', '0', 0}))})));
    ASSERT_TRUE(ethernet);
    EXPECT_EQ(ethernet->index, 12u);
    EXPECT_EQ(ethernet->name, "eth0");
    EXPECT_FALSE(ethernet->loopback);
}

// ---- routes --------------------------------------------------------------

rtmsg Route(std::uint8_t dstLen = 0, std::uint8_t table = RT_TABLE_MAIN,
            std::uint8_t type = RTN_UNICAST, std::uint8_t family = AF_INET) {
    rtmsg header{};
    header.rtm_family = family;
    // Length 0 matches any destination, which is what makes a route a default route. The default
    // arguments describe a route the parser keeps, given a gateway and an interface.
    header.rtm_dst_len = dstLen;
    header.rtm_table = table;
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = RT_SCOPE_UNIVERSE;
    header.rtm_type = type;
    return header;
}

// struct rtnexthop, then its RTA_GATEWAY.
ByteVector NextHop(int ifIndex, const char* gateway) {
    const ByteVector attributes = IpAttribute(RTA_GATEWAY, gateway);
    rtnexthop hop{};
    // rtnh_len covers the hop header and its own attributes, 8 + 8 = 16, and that is how a reader
    // finds the next hop.
    hop.rtnh_len = static_cast<unsigned short>(sizeof hop + attributes.size());
    hop.rtnh_ifindex = ifIndex;
    ByteVector bytes;
    AppendPadded(bytes, &hop, sizeof hop);
    bytes.insert(bytes.end(), attributes.begin(), attributes.end());
    return bytes;
}

const ByteVector kGateway = IpAttribute(RTA_GATEWAY, "192.0.2.1");
const ByteVector kOif = U32Attribute(RTA_OIF, 2);

struct RouteCase {
    const char* name;
    ByteVector message;
    // Expected entries as interface index, gateway and metric; an empty list means the message is
    // passed over.
    std::vector<DefaultGateway> gateways;
};

class ParseDefaultGatewaysTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ParseDefaultGatewaysTest, KeepsIpv4UnicastDefaultsOfTheMainTable) {
    // ParseDefaultGateways fills the caller's list rather than returning a value: one message can
    // yield none, one or several gateways.
    std::vector<DefaultGateway> gateways;
    ParseDefaultGateways(Bytes(GetParam().message), gateways);
    EXPECT_EQ(gateways, GetParam().gateways);
}

// Without RTA_PRIORITY the metric is 0. In Multipath the route's single priority of 5 applies to
// both hops. Subnet fails on its prefix length of 24, LocalTable on rtm_table, and
// OnLinkWithoutGateway because there is no router to name.
INSTANTIATE_TEST_SUITE_P(
    Routes, ParseDefaultGatewaysTest,
    ::testing::Values(
        RouteCase{"Default",
                  Message(RTM_NEWROUTE, Route(),
                          {U32Attribute(RTA_TABLE, RT_TABLE_MAIN), kGateway, kOif}),
                  {{2, InetAddr("192.0.2.1"), 0}}},
        RouteCase{"WithMetric",
                  Message(RTM_NEWROUTE, Route(), {kGateway, kOif, U32Attribute(RTA_PRIORITY, 600)}),
                  {{2, InetAddr("192.0.2.1"), 600}}},
        RouteCase{"Multipath",
                  Message(RTM_NEWROUTE, Route(),
                          {U32Attribute(RTA_PRIORITY, 5),
                           Attribute(RTA_MULTIPATH, Concat({NextHop(2, "192.0.2.1"),
                                                            NextHop(3, "192.0.2.254")}))}),
                  {{2, InetAddr("192.0.2.1"), 5}, {3, InetAddr("192.0.2.254"), 5}}},
        RouteCase{"Subnet", Message(RTM_NEWROUTE, Route(24), {kGateway, kOif}), {}},
        RouteCase{
            "LocalTable", Message(RTM_NEWROUTE, Route(0, RT_TABLE_LOCAL), {kGateway, kOif}), {}},
        // Table ids above 255 only show in RTA_TABLE.
        RouteCase{"TableInAttribute",
                  Message(RTM_NEWROUTE, Route(0, RT_TABLE_COMPAT),
                          {U32Attribute(RTA_TABLE, 1000), kGateway, kOif}),
                  {}},
        RouteCase{
            "Unreachable", Message(RTM_NEWROUTE, Route(0, RT_TABLE_MAIN, RTN_UNREACHABLE), {}), {}},
        RouteCase{"OnLinkWithoutGateway", Message(RTM_NEWROUTE, Route(), {kOif}), {}},
        RouteCase{"Ipv6",
                  Message(RTM_NEWROUTE, Route(0, RT_TABLE_MAIN, RTN_UNICAST, AF_INET6), {kOif}),
                  {}},
        RouteCase{"Deleted", Message(RTM_DELROUTE, Route(), {kGateway, kOif}), {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ParseRouteLookup, TakesInterfaceAndSourceOfAUnicastRoute) {
    const auto choice = ParseRouteLookup(Bytes(Message(
        RTM_NEWROUTE, Route(32),
        {IpAttribute(RTA_DST, "192.0.2.1"), kOif, IpAttribute(RTA_PREFSRC, "192.0.2.10")})));
    ASSERT_TRUE(choice);
    // The interface comes from RTA_OIF and the source from RTA_PREFSRC; RTA_DST is the address
    // that was asked about and must not be taken for the source.
    EXPECT_EQ(choice->ifIndex, 2u);
    EXPECT_EQ(choice->preferredSource, InetAddr("192.0.2.10"));

    // A route without RTA_PREFSRC is still a valid answer; the absent source is reported as
    // nullopt for the caller to handle.
    const auto noSource = ParseRouteLookup(Bytes(Message(RTM_NEWROUTE, Route(32), {kOif})));
    ASSERT_TRUE(noSource);
    EXPECT_EQ(noSource->preferredSource, std::nullopt);

    // Our own address routes through lo: nobody to ask over ARP.
    EXPECT_FALSE(ParseRouteLookup(Bytes(
        Message(RTM_NEWROUTE, Route(32, RT_TABLE_LOCAL, RTN_LOCAL), {U32Attribute(RTA_OIF, 1)}))));
}

// ---- adapters ------------------------------------------------------------

TEST(BuildAdapterList, NonLoopbackLinksInIndexOrderWithGatewaysByMetric) {
    // The links are out of index order and include lo, so the result must be both filtered and
    // sorted: 5, 1, 2 becomes 2, 5.
    const std::vector<LinkInfo> links{{5, "wlan0", false}, {1, "lo", true}, {2, "eth0", false}};
    // Metrics 200, 100, 200 must give the second entry, then the first, then the third, which
    // takes a stable sort.
    const std::vector<DefaultGateway> gateways{{2, InetAddr("192.0.2.254"), 200},
                                               {2, InetAddr("192.0.2.1"), 100},
                                               {2, InetAddr("192.0.2.2"), 200}};
    const AdapterList adapters = BuildAdapterList(links, gateways);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].Index, 2u);
    EXPECT_EQ(adapters[0].AdapterName, "eth0");
    // Equal metrics keep the kernel's order.
    EXPECT_EQ(adapters[0].GatewayList,
              (std::vector<std::string>{"192.0.2.1", "192.0.2.254", "192.0.2.2"}));
    EXPECT_EQ(adapters[1].Index, 5u);
    EXPECT_EQ(adapters[1].GatewayList, std::vector<std::string>{"0.0.0.0"});
}

// ---- network events --------------------------------------------------------

ifinfomsg LinkHeader(int index, unsigned flags) {
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    header.ifi_index = index;
    header.ifi_flags = flags;
    return header;
}

ifaddrmsg AddressHeader(std::uint8_t family) {
    ifaddrmsg header{};
    header.ifa_family = family;
    // The address cases expect ifIndex 0 in their event, so an address event does not pass this
    // interface 3 on.
    header.ifa_index = 3;
    return header;
}

rtmsg RouteHeader(std::uint8_t family) {
    rtmsg header{};
    header.rtm_family = family;
    header.rtm_table = RT_TABLE_MAIN;
    return header;
}

struct EventCase {
    const char* name;
    ByteVector message;
    // Empty when the message must produce no event at all. For address and route events the next
    // two fields keep their defaults and are still compared.
    std::optional<NetworkEvent::Kind> kind;
    std::uint32_t ifIndex = 0;
    bool up = false;
};

class ParseNetworkEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ParseNetworkEventTest, TellsWhatChanged) {
    const EventCase& c = GetParam();
    const auto event = ParseNetworkEvent(Bytes(c.message));
    ASSERT_EQ(event.has_value(), c.kind.has_value());
    if (!event) return;
    EXPECT_EQ(event->kind, *c.kind);
    EXPECT_EQ(event->ifIndex, c.ifIndex);
    EXPECT_EQ(event->up, c.up);
}

// A link counts as up in the case with all three flags, and IFF_UP alone is not enough.
// LinkRemoved carries all three and still expects up to be false, since the device is gone.
constexpr unsigned kRunning = IFF_UP | IFF_LOWER_UP | IFF_RUNNING;

// Truncated states a length of 16 but holds 4 bytes, less than a header.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseNetworkEventTest,
    ::testing::Values(EventCase{"LinkUp", Message(RTM_NEWLINK, LinkHeader(4, kRunning)),
                                NetworkEvent::Kind::Link, 4, true},
                      // Switched on, but no cable: not up.
                      EventCase{"NoCarrier", Message(RTM_NEWLINK, LinkHeader(4, IFF_UP)),
                                NetworkEvent::Kind::Link, 4, false},
                      EventCase{"LinkDown", Message(RTM_NEWLINK, LinkHeader(4, 0)),
                                NetworkEvent::Kind::Link, 4, false},
                      EventCase{"LinkRemoved", Message(RTM_DELLINK, LinkHeader(4, kRunning)),
                                NetworkEvent::Kind::LinkGone, 4, false},
                      EventCase{"Ipv4Address", Message(RTM_NEWADDR, AddressHeader(AF_INET)),
                                NetworkEvent::Kind::Address},
                      EventCase{"Ipv4AddressGone", Message(RTM_DELADDR, AddressHeader(AF_INET)),
                                NetworkEvent::Kind::Address},
                      EventCase{"Ipv6AddressIgnored", Message(RTM_NEWADDR, AddressHeader(AF_INET6)),
                                std::nullopt},
                      EventCase{"Ipv4Route", Message(RTM_NEWROUTE, RouteHeader(AF_INET)),
                                NetworkEvent::Kind::Route},
                      EventCase{"Ipv4RouteGone", Message(RTM_DELROUTE, RouteHeader(AF_INET)),
                                NetworkEvent::Kind::Route},
                      EventCase{"Ipv6RouteIgnored", Message(RTM_NEWROUTE, RouteHeader(AF_INET6)),
                                std::nullopt},
                      EventCase{"Truncated", FromInts({16, 0, 0, 0}), std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// ParseNeighbour refuses RTM_DELNEIGH, but here a deletion is an event of its own, NeighbourGone,
// and it needs no MAC to name the entry.
TEST(ParseNetworkEvent, NeighbourChangesAndDeletionsNameTheEntry) {
    const auto changed = ParseNetworkEvent(Bytes(Message(
        RTM_NEWNEIGH, Neighbour(AF_INET), {IpAttribute(NDA_DST, "192.0.2.1"), kMacAttribute})));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->kind, NetworkEvent::Kind::Neighbour);
    EXPECT_EQ(changed->ifIndex, 3u);
    EXPECT_EQ(changed->address, InetAddr("192.0.2.1"));
    EXPECT_EQ(changed->type, MIB_IPNET_TYPE_STATIC);
    EXPECT_EQ(changed->mac, (MacAddress{2, 0, 0, 0, 0, 1}));

    const auto gone = ParseNetworkEvent(
        Bytes(Message(RTM_DELNEIGH, Neighbour(AF_INET), {IpAttribute(NDA_DST, "192.0.2.1")})));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, NetworkEvent::Kind::NeighbourGone);
    EXPECT_EQ(gone->address, InetAddr("192.0.2.1"));

    // The destination is a well-formed four-byte address, so it is the family field that must rule
    // this message out.
    EXPECT_FALSE(ParseNetworkEvent(
        Bytes(Message(RTM_NEWNEIGH, Neighbour(AF_INET6), {IpAttribute(NDA_DST, "192.0.2.1")}))));
}

// ---- the end of an answer -------------------------------------------------

struct AnswerEndCase {
    const char* name;
    std::uint16_t type;
    int code;  // nlmsgerr.error, or the code of NLMSG_DONE
    int errnum;
};

class AnswerEndTest : public ::testing::TestWithParam<AnswerEndCase> {};

TEST_P(AnswerEndTest, GivesTheErrnoAndProtocolErrorForCodesThatAreNoErrno) {
    const AnswerEndCase& c = GetParam();
    ByteVector message;
    // The two message types have different bodies: NLMSG_ERROR carries an nlmsgerr, which begins
    // with the code, and NLMSG_DONE a bare int, passed here in place of the family header.
    if (c.type == NLMSG_ERROR) {
        nlmsgerr error{};
        error.error = c.code;
        message = Message(c.type, error);
    } else {
        message = Message(c.type, c.code);
    }
    EXPECT_EQ(AnswerEndErrno(message), c.errnum);
}

// The kernel sends errors as negative errno values, so -EPERM becomes EPERM. A positive 5 does not
// fit that scheme, and INT_MIN has no positive counterpart in an int, so negating it would
// overflow; both give EPROTO.
INSTANTIATE_TEST_SUITE_P(
    Codes, AnswerEndTest,
    ::testing::Values(AnswerEndCase{"Ack", NLMSG_ERROR, 0, 0},
                      AnswerEndCase{"Refused", NLMSG_ERROR, -EPERM, EPERM},
                      AnswerEndCase{"PositiveError", NLMSG_ERROR, 5, EPROTO},
                      AnswerEndCase{"MostNegativeError", NLMSG_ERROR, INT_MIN, EPROTO},
                      AnswerEndCase{"DumpDone", NLMSG_DONE, 0, 0},
                      AnswerEndCase{"DumpFailed", NLMSG_DONE, -EINTR, EINTR},
                      AnswerEndCase{"MostNegativeDone", NLMSG_DONE, INT_MIN, EPROTO}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AnswerEnd, AnErrorMessageWithoutItsBodyIsMalformed) {
    ByteVector message(sizeof(nlmsghdr));
    nlmsghdr header{};
    // The length agrees with the 16 bytes present, so the framing is intact and the fault is the
    // absent nlmsgerr. EBADMSG keeps it apart from EPROTO, the answer to a code that makes no
    // sense.
    header.nlmsg_len = sizeof header;
    header.nlmsg_type = NLMSG_ERROR;
    std::memcpy(message.data(), &header, sizeof header);
    EXPECT_EQ(AnswerEndErrno(message), EBADMSG);
}

// ---- requests ------------------------------------------------------------

TEST(NetlinkRequest, LaysOutHeaderFamilyHeaderAndPaddedAttributes) {
    // The verb picks RTM_NEWNEIGH out of the two types and contributes NLM_F_REPLACE and
    // NLM_F_CREATE, 0x100 + 0x400, which show as the second flag byte 0x05.
    NetlinkRequest request(VerbType(NetlinkVerb::Replace, RTM_NEWNEIGH, RTM_DELNEIGH),
                           VerbFlags(NetlinkVerb::Replace));
    ndmsg header{};
    header.ndm_family = AF_INET;
    header.ndm_ifindex = 7;
    header.ndm_state = NUD_PERMANENT;
    // The family header has to go in before the attributes: the expected layout follows the order
    // of the calls.
    request.Put(header);
    request.AddU32(NDA_DST, InetAddr("192.0.2.1"));
    const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    request.AddAttribute(NDA_LLADDR, std::as_bytes(std::span{mac}));
    // Sequence number and flags are set after the attributes, so they must be written into the
    // header at the front without disturbing what follows. AddFlags adds to the flags from the
    // constructor, which stay visible in the expected bytes.
    request.SetSequence(9);
    request.AddFlags(NLM_F_ACK);

    // clang-format off
    const ByteVector expected = FromInts({
        48, 0, 0, 0,          // nlmsg_len
        28, 0,                // RTM_NEWNEIGH
        0x05, 0x05,           // NLM_F_REQUEST | NLM_F_ACK, NLM_F_REPLACE | NLM_F_CREATE
        9, 0, 0, 0,           // nlmsg_seq
        0, 0, 0, 0,           // nlmsg_pid: the kernel fills it in
        2, 0, 0, 0,           // ndm_family AF_INET, padding
        7, 0, 0, 0,           // ndm_ifindex
        0x80, 0,              // ndm_state: NUD_PERMANENT
        0, 0,                 // ndm_flags, ndm_type
        8, 0, 1, 0,           // NDA_DST
        192, 0, 2, 1,
        10, 0, 2, 0,          // NDA_LLADDR: 4 + 6 bytes
        2, 0, 0, 0, 0, 1,
        0, 0,                 // padding
    });
    // clang-format on
    const auto bytes = request.Bytes();
    // The length 48 is 16 + 12 + 8 + 12: the padding after the last attribute counts towards
    // nlmsg_len, though not towards its rta_len of 10.
    EXPECT_EQ(ByteVector(bytes.begin(), bytes.end()), expected);
    EXPECT_FALSE(request.Overflowed());
}

TEST(NetlinkRequest, MarksARequestThatDoesNotFit) {
    NetlinkRequest request(RTM_NEWNEIGH, 0);
    // The payload alone equals the capacity, so with the headers before it the attribute cannot
    // fit. The request records this in Overflowed() instead of failing on the spot, so a caller
    // must ask before sending.
    request.AddAttribute(NDA_LLADDR, ByteVector(NetlinkRequest::kCapacity));
    EXPECT_TRUE(request.Overflowed());
}

}  // namespace
}  // namespace wardlyn::netlink
