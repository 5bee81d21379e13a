// The owner probe's packets as bytes: the RFC 1071 checksum on known
// vectors, the echo request laid out field by field, the reply parser's
// rungs, the tokens' lifetime, and the kernel filter run on frames by a
// small classic-BPF interpreter of the instructions it uses.

#include "arp/netlink/echo_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "arp/address_text.h"
#include "arp/netlink/echo_tokens.h"
#include "arp/netlink/owner_probe_socket.h"
#include "tests/fakes/fake_owner_probe.h"
#include "tests/unit/classic_bpf.h"

namespace wardlyn::netlink {
namespace {

template <class Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

using Bytes = std::vector<std::uint8_t>;

constexpr MacAddress kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr MacAddress kGatewayMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress kAttackerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x66};

const EchoToken kToken{0x1234,
                       0xabcd,
                       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b,
                        0x1c, 0x1d, 0x1e, 0x1f}};

struct ChecksumCase {
    const char* name;
    Bytes bytes;
    std::uint16_t expected;
};

class InternetChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(InternetChecksumTest, MatchesTheKnownValue) {
    EXPECT_EQ(InternetChecksum(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    KnownVectors, InternetChecksumTest,
    ::testing::Values(
        // RFC 1071, 3: the words 0001 f203 f4f5 f6f7 sum to ddf2.
        ChecksumCase{"rfc1071_example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        // A UDP packet's IPv4 header with its checksum field zero (the
        // worked example of many a textbook): b861.
        ChecksumCase{"ipv4_header",
                     {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7},
                     0xb861},
        // The same header with its checksum in place sums to zero.
        ChecksumCase{"ipv4_header_checked",
                     {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                      0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7},
                     0x0000},
        // An odd last byte counts as the high byte of a word.
        ChecksumCase{"odd_length", {0x01}, 0xfeff},
        // Carries fold back in, more than once.
        ChecksumCase{"carries", {0xff, 0xff, 0xff, 0xff, 0x00, 0x01}, 0xfffe},
        ChecksumCase{"empty", {}, 0xffff}));

EchoEnds RequestEnds() {
    return {.sourceMac = kPcMac,
            .destinationMac = kGatewayMac,
            .sourceIp = InetAddr("192.0.2.10"),
            .destinationIp = InetAddr("192.0.2.1")};
}

TEST(BuildEchoRequest, LaysOutAnEchoRequestToThePinnedMac) {
    // clang-format off
    const EchoFrame expected{
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // destination MAC: the pinned one
        0x02, 0x00, 0x00, 0x00, 0x00, 0x10,  // source MAC: ours
        0x08, 0x00,                          // IPv4
        0x45, 0x00,                          // version 4, 5 words; no type of service
        0x00, 44,                            // total length: 20 + 8 + 16
        0x00, 0x00, 0x40, 0x00,              // identification 0, don't fragment
        64, 1,                               // time to live, ICMP
        0xb6, 0xc5,                          // header checksum
        192, 0, 2, 10,                       // source: ours
        192, 0, 2, 1,                        // destination: the gateway
        8, 0,                                // echo request, code 0
        0x81, 0x3d,                          // ICMP checksum
        0x12, 0x34, 0xab, 0xcd,              // identifier, sequence
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  // the token
        0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
        0x00, 0x00,                          // padding to 60 bytes
    };
    // clang-format on
    EXPECT_EQ(BuildEchoRequest(RequestEnds(), kToken), expected);
}

// The gateway's reply to the request above, as its kernel makes it.
// clang-format off
const Bytes kGatewayReply{
    0x02, 0x00, 0x00, 0x00, 0x00, 0x10,  // destination MAC: ours
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // source MAC: the pinned one
    0x08, 0x00,                          // IPv4
    0x45, 0x00, 0x00, 44,                // version, header length, total length
    0x12, 0x34, 0x00, 0x00,              // identification, no flags
    64, 1,                               // time to live, ICMP
    0xe4, 0x91,                          // header checksum
    192, 0, 2, 1,                        // source: the gateway
    192, 0, 2, 10,                       // destination: ours
    0, 0,                                // echo reply, code 0
    0x89, 0x3d,                          // ICMP checksum
    0x12, 0x34, 0xab, 0xcd,              // identifier, sequence: echoed
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  // the token, echoed
    0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x00,                          // padding
};
// clang-format on

TEST(ParseEchoReply, ReadsTheGatewaysReply) {
    const auto reply = ParseEchoReply(kGatewayReply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ends.sourceMac, kGatewayMac);
    EXPECT_EQ(reply->ends.destinationMac, kPcMac);
    EXPECT_EQ(reply->ends.sourceIp, InetAddr("192.0.2.1"));
    EXPECT_EQ(reply->ends.destinationIp, InetAddr("192.0.2.10"));
    EXPECT_EQ(reply->token, kToken);
}

Bytes Changed(Bytes frame, std::size_t at, std::uint8_t value) {
    frame.at(at) = value;
    return frame;
}

// A header with an option word (a no-op and end of list), which moves the
// ICMP message by four bytes.
Bytes WithIpOption(Bytes frame) {
    frame.insert(frame.begin() + 34, {0x01, 0x01, 0x01, 0x00});
    frame[14] = 0x46;
    frame[17] = 48;
    frame[24] = frame[25] = 0;
    const std::uint16_t sum = InternetChecksum(std::span(frame).subspan(14, 24));
    frame[24] = static_cast<std::uint8_t>(sum >> 8);
    frame[25] = static_cast<std::uint8_t>(sum);
    return frame;
}

TEST(ParseEchoReply, FollowsTheIpHeaderLength) {
    const auto reply = ParseEchoReply(WithIpOption(kGatewayReply));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->token, kToken);
}

struct RefusedCase {
    const char* name;
    Bytes frame;
};

class RefusedReplyTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedReplyTest, IsNoReply) {
    EXPECT_FALSE(ParseEchoReply(GetParam().frame));
}

INSTANTIATE_TEST_SUITE_P(
    EveryRung, RefusedReplyTest,
    ::testing::Values(RefusedCase{"too_short",
                                  Bytes(kGatewayReply.begin(), kGatewayReply.begin() + 30)},
                      RefusedCase{"not_ipv4", Changed(kGatewayReply, 12, 0x86)},
                      RefusedCase{"version_6", Changed(kGatewayReply, 14, 0x65)},
                      RefusedCase{"header_too_short", Changed(kGatewayReply, 14, 0x44)},
                      RefusedCase{"total_past_the_frame", Changed(kGatewayReply, 17, 90)},
                      RefusedCase{"payload_not_ours", Changed(kGatewayReply, 17, 43)},
                      RefusedCase{"fragment", Changed(kGatewayReply, 20, 0x20)},
                      RefusedCase{"not_icmp", Changed(kGatewayReply, 23, 17)},
                      RefusedCase{"header_damaged", Changed(kGatewayReply, 22, 63)},
                      RefusedCase{"echo_request", Changed(kGatewayReply, 34, 8)},
                      RefusedCase{"code_not_zero", Changed(kGatewayReply, 35, 1)},
                      RefusedCase{"message_damaged", Changed(kGatewayReply, 50, 0xee)}));

// ---- the tokens ------------------------------------------------------------

using Clock = EchoTokens::Clock;
const Clock::time_point kStart{std::chrono::hours(1)};

EchoToken TokenNumber(std::uint16_t n) {
    EchoToken token = kToken;
    token.sequence = n;
    token.payload[0] = static_cast<std::uint8_t>(n);
    return token;
}

TEST(EchoTokens, ATokenCountsOnceWithinItsLifetime) {
    EchoTokens tokens;
    tokens.Add(kToken, kStart);
    EXPECT_TRUE(tokens.Answer(kToken, kStart + std::chrono::seconds(1)));
    // The same reply again (a duplicate, a replay) counts nothing.
    EXPECT_FALSE(tokens.Answer(kToken, kStart + std::chrono::seconds(2)));
}

TEST(EchoTokens, AnOldTokenCountsNothing) {
    EchoTokens tokens;
    tokens.Add(kToken, kStart);
    EXPECT_FALSE(tokens.Answer(kToken, kStart + EchoTokens::kLifetime));
}

TEST(EchoTokens, AReplyFromBeforeItsRequestCountsNothing) {
    EchoTokens tokens;
    tokens.Add(kToken, kStart);
    EXPECT_FALSE(tokens.Answer(kToken, kStart - std::chrono::seconds(1)));
}

TEST(EchoTokens, APayloadThatDiffersInOneByteCountsNothing) {
    EchoTokens tokens;
    tokens.Add(kToken, kStart);
    EchoToken guess = kToken;
    guess.payload[15] ^= 1;
    EXPECT_FALSE(tokens.Answer(guess, kStart));
    EXPECT_TRUE(tokens.Answer(kToken, kStart));
}

TEST(EchoTokens, KeepsAFewAndForgetsTheOldest) {
    EchoTokens tokens;
    for (std::uint16_t n = 0; n <= EchoTokens::kOutstanding; ++n) {
        tokens.Add(TokenNumber(n), kStart + std::chrono::milliseconds(n));
    }
    const auto now = kStart + std::chrono::seconds(1);
    EXPECT_EQ(tokens.Waiting(now), EchoTokens::kOutstanding);
    EXPECT_EQ(tokens.Kept().size(), EchoTokens::kOutstanding);
    EXPECT_FALSE(tokens.Answer(TokenNumber(0), now));
    for (std::uint16_t n = 1; n <= EchoTokens::kOutstanding; ++n) {
        EXPECT_TRUE(tokens.Answer(TokenNumber(n), now)) << n;
    }
    EXPECT_EQ(tokens.Waiting(now), 0u);
}

// ---- the kernel's filter -----------------------------------------------------

struct FilterCase {
    const char* name;
    Bytes frame;
    bool kept;
};

class EchoReplyFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(EchoReplyFilterTest, KeepsOnlyRepliesToWaitingRequests) {
    const std::vector<EchoToken> waiting{TokenNumber(7), kToken, TokenNumber(9)};
    const auto program = EchoReplyFilter(InetAddr("192.0.2.1"), kGatewayMac, waiting);
    EXPECT_EQ(testing::RunFilter(program, GetParam().frame) != 0, GetParam().kept);
}

Bytes FromAttacker(Bytes frame) {
    std::copy(kAttackerMac.begin(), kAttackerMac.end(), frame.begin() + 6);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EchoReplyFilterTest,
    ::testing::Values(FilterCase{"the_reply", kGatewayReply, true},
                      FilterCase{"the_reply_with_an_ip_option", WithIpOption(kGatewayReply), true},
                      FilterCase{"another_sender_mac", FromAttacker(kGatewayReply), false},
                      FilterCase{"another_sender_ip", Changed(kGatewayReply, 29, 66), false},
                      FilterCase{"not_icmp", Changed(kGatewayReply, 23, 17), false},
                      FilterCase{"a_fragment", Changed(kGatewayReply, 21, 0x01), false},
                      FilterCase{"an_echo_request", Changed(kGatewayReply, 34, 8), false},
                      FilterCase{"an_identifier_not_sent", Changed(kGatewayReply, 38, 0x13), false},
                      FilterCase{"a_sequence_not_sent", Changed(kGatewayReply, 41, 0xce), false},
                      FilterCase{"truncated",
                                 Bytes(kGatewayReply.begin(), kGatewayReply.begin() + 40), false}));

TEST(EchoReplyFilter, WithNothingWaitingKeepsNothing) {
    const auto program = EchoReplyFilter(InetAddr("192.0.2.1"), kGatewayMac, {});
    EXPECT_EQ(testing::RunFilter(program, kGatewayReply), 0u);
}

TEST(EchoReplyFilter, KeepsEnoughOfTheFrameForTheParser) {
    const auto program =
        EchoReplyFilter(InetAddr("192.0.2.1"), kGatewayMac, std::vector<EchoToken>{kToken});
    EXPECT_GE(testing::RunFilter(program, WithIpOption(kGatewayReply)),
              WithIpOption(kGatewayReply).size());
}

// ---- the keeper's stand-in -----------------------------------------------------

TEST(FakeOwnerProbe, RecordsWhatWasSentAndHandsOutAnswersOnce) {
    wardlyn::testing::FakeOwnerProbe probe;
    ASSERT_TRUE(probe.Send(2, InetAddr("192.0.2.1"), kGatewayMac));
    ASSERT_EQ(probe.sent.size(), 1u);
    EXPECT_EQ(probe.sent[0].pinnedMac, kGatewayMac);
    probe.Answer(1, kStart);
    const auto first = probe.Drain();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->replies, 1u);
    EXPECT_EQ(first->lastReply, kStart);
    const auto second = probe.Drain();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->replies, 0u);
    EXPECT_FALSE(second->lastReply);
}

}  // namespace
}  // namespace wardlyn::netlink
