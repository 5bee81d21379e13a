// The owner probe on the real kernel: the gateway's own echo reply counts;
// an attacker that forges echo replies with the pinned MAC and the gateway's
// address (guessing identifier, sequence and payload) counts nothing; an
// attacker that steals the switch port receives the request itself, so the
// probe goes unanswered; a gateway that drops echo requests counts nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "arp/address_text.h"
#include "arp/netlink/echo_packet.h"
#include "arp/netlink/owner_probe_socket.h"
#include "platform/posix/unique_fd.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using lab::Host;
using Frame = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

MacAddress MacFrom(const std::string& colonText) {
    return wardlyn::testing::ParseColonMac(colonText).value_or(MacAddress{});
}

// Polls until done() holds or five seconds passed; whether it holds.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A packet socket on one interface of the calling thread's namespace that
// sees every frame, both ways.
UniqueFd OpenPacketSocket(std::uint32_t ifIndex) {
    UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = static_cast<int>(ifIndex);
    if (fd.Valid() &&
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return UniqueFd();
    }
    return fd;
}

// A host of the lab that, on a thread of its own inside the host's
// namespace, sends the frames next() makes one after another until it
// goes, and counts the frames it receives that wanted() picks.
class Station {
public:
    Station(const lab::NetnsLab& lab, Host host, std::function<Frame()> next,
            std::function<bool(std::span<const std::uint8_t>)> wanted)
        : m_thread([this, ns = lab.Ns(host), ifIndex = lab.IfIndexOf(host), next,
                    wanted](std::stop_token stop) { Run(stop, ns, ifIndex, next, wanted); }) {}

    bool Ready() const { return m_ready.load(); }
    bool Failed() const { return m_failed.load(); }
    std::uint64_t Sent() const { return m_sent.load(); }
    std::uint64_t Received() const { return m_received.load(); }

private:
    void Run(std::stop_token stop, const std::string& ns, std::uint32_t ifIndex,
             const std::function<Frame()>& next,
             const std::function<bool(std::span<const std::uint8_t>)>& wanted) {
        lab::ScopedNetns inHost(ns);
        UniqueFd fd = inHost.ok() ? OpenPacketSocket(ifIndex) : UniqueFd();
        if (!fd.Valid()) {
            m_failed = true;
            return;
        }
        m_ready = true;
        std::array<std::uint8_t, 256> buffer{};
        while (!stop.stop_requested()) {
            const Frame frame = next();
            if (!frame.empty() && ::send(fd.Get(), frame.data(), frame.size(), 0) > 0) ++m_sent;
            for (;;) {
                sockaddr_ll from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (got < 0) break;
                if (from.sll_pkttype == PACKET_OUTGOING) continue;
                if (wanted(std::span(buffer).first(static_cast<std::size_t>(got)))) ++m_received;
            }
            std::this_thread::sleep_for(200us);
        }
    }

    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_received{0};
    std::jthread m_thread;
};

bool IsEchoRequest(std::span<const std::uint8_t> frame) {
    if (frame.size() < 35 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 1) {
        return false;
    }
    const std::size_t icmp = 14 + std::size_t{frame[14] & 0x0fu} * 4;
    return frame.size() > icmp && frame[icmp] == 8;
}

class OwnerProbeTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
        m_pcIndex = m_lab->IfIndexOf(Host::Pc);
        m_gateway = InetAddr(lab::kGatewayIp);
        m_gatewayMac = MacFrom(m_lab->MacOf(Host::Gateway));
        m_pcMac = MacFrom(m_lab->MacOf(Host::Pc));
        m_attackerMac = MacFrom(m_lab->MacOf(Host::Attacker));
    }

    // Drains until at least one reply counted or five seconds passed; all
    // that counted meanwhile.
    OwnerAnswers DrainUntilAnswered() {
        OwnerAnswers all;
        WaitFor([&] {
            const auto answers = m_probe.Drain();
            EXPECT_TRUE(answers) << answers.error().Describe();
            if (answers && answers->replies > 0) {
                all.replies += answers->replies;
                all.lastReply = answers->lastReply;
            }
            return all.replies > 0;
        });
        return all;
    }

    // An echo reply as the gateway would send it, to a request it never got.
    Frame ForgedReply(std::mt19937& guesses) const {
        netlink::EchoToken guess;
        guess.id = static_cast<std::uint16_t>(guesses());
        guess.sequence = static_cast<std::uint16_t>(guesses());
        for (auto& byte : guess.payload) byte = static_cast<std::uint8_t>(guesses());
        auto frame = netlink::BuildEchoRequest({.sourceMac = m_gatewayMac,
                                                .destinationMac = m_pcMac,
                                                .sourceIp = m_gateway,
                                                .destinationIp = InetAddr(lab::kPcIp)},
                                               guess);
        constexpr std::size_t kIcmp = netlink::kEthernetHeaderSize + netlink::kIpv4HeaderSize;
        frame[kIcmp] = 0;  // echo reply
        frame[kIcmp + 2] = frame[kIcmp + 3] = 0;
        const std::uint16_t sum = netlink::InternetChecksum(
            std::span(frame).subspan(kIcmp, netlink::kIcmpHeaderSize + netlink::kEchoTokenSize));
        frame[kIcmp + 2] = static_cast<std::uint8_t>(sum >> 8);
        frame[kIcmp + 3] = static_cast<std::uint8_t>(sum);
        return Frame(frame.begin(), frame.end());
    }

    bool IsForgedReplyToPc(std::span<const std::uint8_t> frame) const {
        const auto reply = netlink::ParseEchoReply(frame);
        return reply && reply->ends.sourceMac == m_gatewayMac;
    }

    std::optional<lab::ScopedNetns> m_inPc;
    netlink::OwnerProbeSocket m_probe;
    std::uint32_t m_pcIndex = 0;
    std::uint32_t m_gateway = 0;
    MacAddress m_gatewayMac{};
    MacAddress m_pcMac{};
    MacAddress m_attackerMac{};
};

TEST_F(OwnerProbeTest, TheGatewaysEchoReplyCountsOnce) {
    const auto before = Clock::now();
    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_gatewayMac));
    EXPECT_GE(m_probe.Fd(), 0);
    const OwnerAnswers answers = DrainUntilAnswered();
    EXPECT_EQ(answers.replies, 1u);
    ASSERT_TRUE(answers.lastReply);
    EXPECT_GE(*answers.lastReply, before - 1ms);
    EXPECT_LE(*answers.lastReply, Clock::now());
    // Nothing came since.
    const auto again = m_probe.Drain();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->replies, 0u);
    EXPECT_FALSE(again->lastReply);
}

TEST_F(OwnerProbeTest, ARequestToAnotherMacIsNotTheGatewaysAnswer) {
    // Addressed to the attacker's MAC, the request reaches the attacker's
    // kernel, which does not answer for the gateway's address; the probe
    // counts nothing and nobody else's reply stands in for it.
    Station attacker(
        *m_lab, Host::Attacker, [] { return Frame{}; }, IsEchoRequest);
    ASSERT_TRUE(WaitFor([&] { return attacker.Ready() || attacker.Failed(); }));
    ASSERT_FALSE(attacker.Failed());
    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_attackerMac));
    ASSERT_TRUE(WaitFor([&] { return attacker.Received() > 0; }));
    const auto answers = m_probe.Drain();
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->replies, 0u);
}

TEST_F(OwnerProbeTest, ForgedEchoRepliesCountNothingAndTheRealOneStillDoes) {
    // Every forged reply has the gateway's MAC as its source, which on a
    // learning switch steals the gateway's port (the test below). A switch
    // that learns nothing from the attacker's port keeps the real reply
    // coming, so the flood's own cost to the probe shows.
    const auto portSecurity = m_lab->RunIn(Host::Switch, "bridge link set dev att learning off");
    ASSERT_TRUE(portSecurity.Succeeded()) << portSecurity.output;
    std::mt19937 guesses(std::random_device{}());
    Station attacker(
        *m_lab, Host::Attacker, [&] { return ForgedReply(guesses); },
        [](std::span<const std::uint8_t>) { return false; });
    // The PC's own view of the flood, apart from the probe's filtered one.
    std::uint64_t seenByPc = 0;
    UniqueFd sniffer = OpenPacketSocket(m_pcIndex);
    ASSERT_TRUE(sniffer.Valid());
    // A request is waiting while the forged replies come.
    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_gatewayMac));
    std::array<std::uint8_t, 256> buffer{};
    ASSERT_TRUE(WaitFor([&] {
        for (ssize_t got;
             (got = ::recv(sniffer.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
            if (IsForgedReplyToPc(std::span(buffer).first(static_cast<std::size_t>(got)))) {
                ++seenByPc;
            }
        }
        return seenByPc > 1000;
    })) << "the forged replies did not reach the PC";
    // The gateway's one reply counted, none of the thousand forged ones.
    EXPECT_EQ(DrainUntilAnswered().replies, 1u);
    const auto after = m_probe.Drain();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->replies, 0u);
    // Under the flood, a new request's reply still comes through.
    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_gatewayMac));
    EXPECT_EQ(DrainUntilAnswered().replies, 1u);
    EXPECT_GT(attacker.Sent(), 1000u);
}

TEST_F(OwnerProbeTest, AnAttackerThatStealsTheSwitchPortLeavesTheProbeUnanswered) {
    // Frames from the gateway's MAC on the attacker's port teach the switch
    // that the gateway lives there; sent to the attacker's own MAC, nobody
    // else sees them.
    Frame steal(60, 0);
    std::copy(m_attackerMac.begin(), m_attackerMac.end(), steal.begin());
    std::copy(m_gatewayMac.begin(), m_gatewayMac.end(), steal.begin() + 6);
    steal[12] = 0x88;  // the local experimental EtherType
    steal[13] = 0xb5;
    Station attacker(
        *m_lab, Host::Attacker, [&] { return steal; }, IsEchoRequest);
    const std::string gatewayMacText = m_lab->MacOf(Host::Gateway);
    ASSERT_TRUE(WaitFor([&] {
        const auto fdb = m_lab->RunIn(Host::Switch, "bridge fdb show br br0");
        return fdb.output.find(gatewayMacText + " dev att ") != std::string::npos;
    })) << "the switch never put the gateway's MAC on the attacker's port";

    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_gatewayMac));
    ASSERT_TRUE(WaitFor([&] { return attacker.Received() > 0; }))
        << "the request did not reach the attacker";
    const auto answers = m_probe.Drain();
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->replies, 0u);
}

TEST_F(OwnerProbeTest, AGatewayThatDropsEchoCountsNothing) {
    const auto dropping =
        m_lab->RunIn(Host::Gateway,
                     "nft add table inet probe_test && "
                     "nft add chain inet probe_test in '{ type filter hook input priority 0; }' && "
                     "nft add rule inet probe_test in icmp type echo-request counter drop");
    ASSERT_TRUE(dropping.Succeeded()) << dropping.output;
    ASSERT_TRUE(m_probe.Send(m_pcIndex, m_gateway, m_gatewayMac));
    ASSERT_TRUE(WaitFor([&] {
        const auto rule = m_lab->RunIn(Host::Gateway, "nft list chain inet probe_test in");
        return rule.output.find("packets 1 ") != std::string::npos;
    })) << "the request never reached the gateway's rule";
    const auto answers = m_probe.Drain();
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->replies, 0u);
}

}  // namespace
}  // namespace wardlyn
