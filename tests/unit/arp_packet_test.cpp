#include "arp/netlink/arp_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "arp/netlink/arp_replies.h"
#include "arp/netlink/forged_answer_socket.h"

#include "arp/address_text.h"
#include "tests/unit/classic_bpf.h"

namespace wardlyn::netlink {
namespace {

// Test cases print as their name, so ctest's test names stay readable.
template <class Case>
requires requires(const Case& c) {
    // Holds for a type whose name can build a std::string, so both std::string and const char*
    // names qualify, and other types keep GoogleTest's own printing.
    std::string(c.name);
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

// The first byte 0x02 marks a locally administered address and leaves the group bit clear, so all
// three count as unicast.
constexpr MacAddress kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr MacAddress kGatewayMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress kAttackerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x66};

// Comparing the whole array catches a field in the wrong byte order as well as a misplaced one:
// operation 1 must be 00 01 on the wire, not 01 00.
TEST(BuildArpRequest, LaysOutAnEthernetIpv4WhoHas) {
    // clang-format off
    const ArpPacket expected{
        0x00, 0x01,                          // hardware type: Ethernet
        0x08, 0x00,                          // protocol type: IPv4
        6,                                   // hardware address length
        4,                                   // protocol address length
        0x00, 0x01,                          // operation: request
        0x02, 0x00, 0x00, 0x00, 0x00, 0x10,  // sender MAC
        192, 0, 2, 10,                       // sender IP
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target MAC: unknown, asked for
        192, 0, 2, 1,                        // target IP
    };
    // clang-format on
    EXPECT_EQ(BuildArpRequest(kPcMac, InetAddr("192.0.2.10"), InetAddr("192.0.2.1")), expected);
}

// The gateway's answer to the request above.
// clang-format off
const std::vector<std::uint8_t> kGatewayReply{
    0x00, 0x01,                          // hardware type: Ethernet
    0x08, 0x00,                          // protocol type: IPv4
    6,                                   // hardware address length
    4,                                   // protocol address length
    0x00, 0x02,                          // operation: reply
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // sender MAC: the answer
    192, 0, 2, 1,                        // sender IP: the address asked for
    0x02, 0x00, 0x00, 0x00, 0x00, 0x10,  // target MAC: ours
    192, 0, 2, 10,                       // target IP: ours
};
// clang-format on

std::vector<std::uint8_t> Changed(std::vector<std::uint8_t> packet, std::size_t offset,
                                  std::uint8_t value) {
    // The offset must lie inside the packet, as operator[] does not check it. The packet is a
    // copy, so kGatewayReply stays intact for the other cases and calls can be nested to change
    // two bytes.
    packet[offset] = value;
    return packet;
}

struct RejectedPacket {
    std::string name;
    std::vector<std::uint8_t> packet;
};

class ParseArpReplyRejects : public ::testing::TestWithParam<RejectedPacket> {};

// The asked address is the same for every case, so only the packet decides the result.
TEST_P(ParseArpReplyRejects, EveryRungOfTheLadder) {
    EXPECT_EQ(ParseArpReply(GetParam().packet, InetAddr("192.0.2.1")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ParseArpReplyRejects,
    ::testing::Values(
        RejectedPacket{"Empty", {}},
        RejectedPacket{"OneByteShort", {kGatewayReply.begin(), kGatewayReply.end() - 1}},
        RejectedPacket{"HardwareTypeIeee802", Changed(kGatewayReply, 1, 6)},
        RejectedPacket{"HardwareLengthEight", Changed(kGatewayReply, 4, 8)},
        RejectedPacket{"ProtocolTypeIpv6", Changed(Changed(kGatewayReply, 2, 0x86), 3, 0xdd)},
        RejectedPacket{"ProtocolLengthSixteen", Changed(kGatewayReply, 5, 16)},
        RejectedPacket{"Request", Changed(kGatewayReply, 7, 1)},
        RejectedPacket{"RarpReply", Changed(kGatewayReply, 7, 4)},
        RejectedPacket{"OperationHighByte", Changed(kGatewayReply, 6, 1)},
        RejectedPacket{"FromAnotherAddress", Changed(kGatewayReply, 17, 2)},
        RejectedPacket{"OurOwnRequest",
                       [] {
                           const auto request = BuildArpRequest(kPcMac, InetAddr("192.0.2.10"),
                                                                InetAddr("192.0.2.1"));
                           return std::vector<std::uint8_t>(request.begin(), request.end());
                       }()}),
    [](const auto& test) { return test.param.name; });

struct AcceptedPacket {
    std::string name;
    std::vector<std::uint8_t> packet;
    MacAddress mac;
};

class ParseArpReplyAccepts : public ::testing::TestWithParam<AcceptedPacket> {};

TEST_P(ParseArpReplyAccepts, GivesTheSenderMac) {
    EXPECT_EQ(ParseArpReply(GetParam().packet, InetAddr("192.0.2.1")), GetParam().mac);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ParseArpReplyAccepts,
    ::testing::Values(AcceptedPacket{"Reply", kGatewayReply, kGatewayMac},
                      // Short frames are padded to Ethernet's minimum of 46 bytes of payload.
                      AcceptedPacket{"PaddedToMinimumFrame",
                                     [] {
                                         auto packet = kGatewayReply;
                                         // Adds 18 zero bytes to the 28 of the packet, so a parser
                                         // that demands an exact length fails here.
                                         packet.resize(46, 0);
                                         return packet;
                                     }(),
                                     kGatewayMac},
                      // A reply addressed to someone else still tells who claims the address.
                      AcceptedPacket{"ToAnotherHost", Changed(kGatewayReply, 27, 99), kGatewayMac},
                      AcceptedPacket{"ForgedMac", Changed(kGatewayReply, 13, 0x66), kAttackerMac}),
    [](const auto& test) { return test.param.name; });

std::vector<std::uint8_t> ReplyFrom(const MacAddress& mac) {
    auto packet = kGatewayReply;
    // The sender MAC fills bytes 8 to 13; the sender IP after it still claims 192.0.2.1.
    std::copy(mac.begin(), mac.end(), packet.begin() + 8);
    return packet;
}

// The value itself does not matter, as long as the case for another interface passes a different
// one.
constexpr std::uint32_t kAskingIf = 2;

struct AnswerCase {
    std::string name;
    std::vector<std::uint8_t> packet;
    std::uint32_t receivedOn;
    std::optional<MacAddress> mac;
};

class AnswerForTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerForTest, TakesRepliesFromTheAskedAddressOnTheAskingInterface) {
    EXPECT_EQ(AnswerFor(GetParam().packet, GetParam().receivedOn, kAskingIf, InetAddr("192.0.2.1")),
              GetParam().mac);
}

// A reply with the wrong MAC is still an answer at this stage. The third case differs from the
// first only in the interface, so the index alone must turn it away.
INSTANTIATE_TEST_SUITE_P(
    Packets, AnswerForTest,
    ::testing::Values(
        AnswerCase{"Reply", ReplyFrom(kGatewayMac), kAskingIf, kGatewayMac},
        AnswerCase{"Forged", ReplyFrom(kAttackerMac), kAskingIf, kAttackerMac},
        AnswerCase{"OnAnotherInterface", ReplyFrom(kGatewayMac), kAskingIf + 1, std::nullopt},
        AnswerCase{"RequestsAreNoAnswer", Changed(kGatewayReply, 7, 1), kAskingIf, std::nullopt}),
    [](const auto& test) { return test.param.name; });

struct ClaimCase {
    std::string name;
    std::vector<std::uint8_t> packet;
    // Empty when the packet makes no claim to the gateway's address, or when the known gateway MAC
    // makes it.
    std::optional<MacAddress> forger;
};

class ForgedClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ForgedClaimTest, NamesAnotherMacClaimingTheGateway) {
    EXPECT_EQ(ForgedClaim(GetParam().packet, InetAddr("192.0.2.1"), kGatewayMac),
              GetParam().forger);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ForgedClaimTest,
    ::testing::Values(
        ClaimCase{"TheGatewayItself", ReplyFrom(kGatewayMac), std::nullopt},
        ClaimCase{"ForgedReply", ReplyFrom(kAttackerMac), kAttackerMac},
        // A gratuitous request claims the address as well.
        ClaimCase{"ForgedRequest", Changed(ReplyFrom(kAttackerMac), 7, 1), kAttackerMac},
        ClaimCase{"AnotherHostsAddress", Changed(ReplyFrom(kAttackerMac), 17, 9), std::nullopt},
        ClaimCase{"NotIpv4", Changed(ReplyFrom(kAttackerMac), 2, 0x86), std::nullopt},
        ClaimCase{"TooShort",
                  [] {
                      auto packet = ReplyFrom(kAttackerMac);
                      // Twenty bytes still hold the sender MAC and sender IP in full, so only a
                      // check of the length can refuse this packet.
                      packet.resize(20);
                      return packet;
                  }(),
                  std::nullopt}),
    [](const auto& test) { return test.param.name; });

// Only an ARP reply from the pinned MAC that gives the gateway's address to
// this host (its MAC and one of its addresses) is an answer to the
// program's probe; the kernel's filter keeps exactly those.
struct PinReplyCase {
    std::string name;
    std::vector<std::uint8_t> packet;
    bool fromPin;
};

class PinReplyTest : public ::testing::TestWithParam<PinReplyCase> {
protected:
    const std::vector<std::uint32_t> m_ownAddresses{InetAddr("198.51.100.10"),
                                                    InetAddr("192.0.2.10")};
};

TEST_P(PinReplyTest, CountsOnlyTheGatewaysAnswersToThisHost) {
    EXPECT_EQ(IsReplyFromPin(GetParam().packet, InetAddr("192.0.2.1"), kGatewayMac, kPcMac,
                             m_ownAddresses),
              GetParam().fromPin);
}

TEST_P(PinReplyTest, TheKernelFilterAgrees) {
    const auto program = PinReplyFilter(InetAddr("192.0.2.1"), kGatewayMac, kPcMac, m_ownAddresses);
    EXPECT_EQ(testing::RunFilter(program, GetParam().packet) != 0, GetParam().fromPin);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PinReplyTest,
    ::testing::Values(PinReplyCase{"TheGatewaysAnswer", kGatewayReply, true},
                      PinReplyCase{"AsIeee802", Changed(kGatewayReply, 1, 6), true},
                      PinReplyCase{"PaddedToMinimumFrame",
                                   [] {
                                       auto packet = kGatewayReply;
                                       packet.resize(46);
                                       return packet;
                                   }(),
                                   true},
                      // Any frame may carry the pinned MAC: a request from it is no answer.
                      PinReplyCase{"ARequestFromThePin", Changed(kGatewayReply, 7, 1), false},
                      PinReplyCase{"FromAnotherMac", ReplyFrom(kAttackerMac), false},
                      PinReplyCase{"AnotherSenderAddress", Changed(kGatewayReply, 17, 2), false},
                      PinReplyCase{"ToAnotherMac", Changed(kGatewayReply, 23, 0x11), false},
                      PinReplyCase{"ToAnotherAddress", Changed(kGatewayReply, 27, 11), false},
                      PinReplyCase{"ToBroadcastMac",
                                   [] {
                                       auto packet = kGatewayReply;
                                       std::fill(packet.begin() + 18, packet.begin() + 24, 0xff);
                                       return packet;
                                   }(),
                                   false},
                      PinReplyCase{"NotEthernet", Changed(kGatewayReply, 1, 7), false},
                      PinReplyCase{"NotIpv4", Changed(kGatewayReply, 2, 0x86), false},
                      PinReplyCase{"LongAddresses", Changed(kGatewayReply, 5, 16), false},
                      PinReplyCase{"TooShort",
                                   [] {
                                       auto packet = kGatewayReply;
                                       packet.resize(27);
                                       return packet;
                                   }(),
                                   false}),
    [](const auto& test) { return test.param.name; });

TEST(PinReplyFilter, WithoutAnAddressOfOursKeepsNothing) {
    const auto program = PinReplyFilter(InetAddr("192.0.2.1"), kGatewayMac, kPcMac, {});
    EXPECT_EQ(testing::RunFilter(program, kGatewayReply), 0u);
    EXPECT_FALSE(IsReplyFromPin(kGatewayReply, InetAddr("192.0.2.1"), kGatewayMac, kPcMac, {}));
}

}  // namespace
}  // namespace wardlyn::netlink
