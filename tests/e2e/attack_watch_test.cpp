// The forged-answer watch on the real kernel: an attacker floods the PC with
// replies that claim the gateway's address; the watch counts them and names
// the attacker, and never counts the gateway's own answers. The gateway's
// answers to the program's unicast probes count as the pinned MAC's
// replies; frames an attacker sends with that MAC as their source do not.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "arp/address_text.h"
#include "arp/netlink/forged_answer_socket.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "platform/posix/unique_fd.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_operations.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using lab::Host;

MacAddress MacFrom(const std::string& colonText) {
    return wardlyn::testing::ParseColonMac(colonText).value_or(MacAddress{});
}

using Frame = std::vector<std::uint8_t>;

// A packet socket that sees every frame of one interface of the calling
// thread's namespace.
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

// Sends frames from host's interface, on a thread that enters its namespace;
// how many went out.
std::size_t SendFrom(const lab::NetnsLab& lab, Host host, const std::vector<Frame>& frames) {
    std::size_t sent = 0;
    std::thread([&] {
        lab::ScopedNetns inHost(lab.Ns(host));
        if (!inHost.ok()) return;
        const UniqueFd fd = OpenPacketSocket(lab.IfIndexOf(host));
        for (const Frame& frame : frames) {
            if (fd.Valid() && ::send(fd.Get(), frame.data(), frame.size(), 0) > 0) ++sent;
        }
    }).join();
    return sent;
}

// An Ethernet frame from source to destination: an ARP packet (operation,
// sender, target) or, with an IPv4 type, a packet of zeros.
Frame EthernetFrame(const MacAddress& destination, const MacAddress& source,
                    std::uint16_t etherType) {
    Frame frame(60, 0);
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    frame[12] = static_cast<std::uint8_t>(etherType >> 8);
    frame[13] = static_cast<std::uint8_t>(etherType);
    return frame;
}

Frame ArpFrame(const MacAddress& destination, std::uint8_t operation, const MacAddress& senderMac,
               const char* senderIp, const MacAddress& targetMac, const char* targetIp) {
    Frame frame = EthernetFrame(destination, senderMac, ETH_P_ARP);
    const std::uint8_t header[] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, operation};
    std::copy(std::begin(header), std::end(header), frame.begin() + 14);
    const std::uint32_t sender = InetAddr(senderIp);
    const std::uint32_t target = InetAddr(targetIp);
    std::copy(senderMac.begin(), senderMac.end(), frame.begin() + 22);
    std::memcpy(frame.data() + 28, &sender, sizeof sender);
    std::copy(targetMac.begin(), targetMac.end(), frame.begin() + 32);
    std::memcpy(frame.data() + 38, &target, sizeof target);
    return frame;
}

class AttackWatchTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
    }

    std::optional<lab::ScopedNetns> m_inPc;
};

TEST_F(AttackWatchTest, CountsForgedRepliesAndNamesTheAttackerOnly) {
    const MacAddress gatewayMac = MacFrom(m_lab->MacOf(Host::Gateway));
    const MacAddress attackerMac = MacFrom(m_lab->MacOf(Host::Attacker));
    netlink::ForgedAnswerSocket watch;
    ASSERT_TRUE(watch.Arm(m_lab->IfIndexOf(Host::Pc), InetAddr(lab::kGatewayIp), gatewayMac));

    // The gateway's own answers are no attack.
    NetlinkIpHelper helper;
    ASSERT_TRUE(helper.SendARP(InetAddr(lab::kGatewayIp), 0));
    const auto quiet = watch.Drain();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->total, 0u);
    EXPECT_TRUE(quiet->byMac.empty());

    auto flood = lab::StartResponder(
        *m_lab, Host::Attacker,
        {.ip = lab::kGatewayIp, .silent = true, .floodRate = 2000, .floodTarget = lab::kPcIp});
    ASSERT_TRUE(flood) << flood.error();
    std::this_thread::sleep_for(1s);
    const auto seen = watch.Drain();
    ASSERT_TRUE(seen);
    // The kernel counts them all, also those the small buffer dropped.
    EXPECT_GT(seen->total, 500u);
    ASSERT_FALSE(seen->byMac.empty());
    for (const auto& [mac, count] : seen->byMac) {
        EXPECT_EQ(mac, attackerMac);
        EXPECT_GT(count, 0u);
    }
}

TEST_F(AttackWatchTest, OnlyThePinnedMacsRepliesToThisHostCountAsItsOwnersLife) {
    const MacAddress gatewayMac = MacFrom(m_lab->MacOf(Host::Gateway));
    const MacAddress pcMac = MacFrom(m_lab->MacOf(Host::Pc));
    const MacAddress attackerMac = MacFrom(m_lab->MacOf(Host::Attacker));
    const std::uint32_t pcIndex = m_lab->IfIndexOf(Host::Pc);
    netlink::ForgedAnswerSocket watch;
    ASSERT_TRUE(watch.Arm(pcIndex, InetAddr(lab::kGatewayIp), gatewayMac));

    // The gateway answers the program's unicast probe.
    NetlinkIpHelper helper;
    ASSERT_TRUE(helper.ProbeARP(InetAddr(lab::kGatewayIp), gatewayMac));
    std::uint64_t replies = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (replies == 0 && std::chrono::steady_clock::now() < deadline) {
        const auto seen = watch.Drain();
        ASSERT_TRUE(seen);
        replies += seen->repliesFromPin;
        if (replies == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(replies, 1u);

    // The attacker sends frames with the gateway's MAC as their source: an
    // IPv4 packet, a gratuitous request, and replies that give the
    // gateway's address to another host and to the broadcast address.
    const MacAddress broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::vector<Frame> forged{
        EthernetFrame(pcMac, gatewayMac, ETH_P_IP),
        ArpFrame(broadcast, 1, gatewayMac, lab::kGatewayIp, MacAddress{}, lab::kGatewayIp),
        ArpFrame(pcMac, 2, gatewayMac, lab::kGatewayIp, attackerMac, lab::kAttackerIp),
        ArpFrame(broadcast, 2, gatewayMac, lab::kGatewayIp, broadcast, lab::kPcIp),
    };
    const UniqueFd sniffer = OpenPacketSocket(pcIndex);
    ASSERT_TRUE(sniffer.Valid());
    ASSERT_EQ(SendFrom(*m_lab, Host::Attacker, forged), forged.size());
    std::size_t arrived = 0;
    std::array<std::uint8_t, 128> buffer{};
    const auto sniffDeadline = std::chrono::steady_clock::now() + 5s;
    while (arrived < forged.size() && std::chrono::steady_clock::now() < sniffDeadline) {
        const ssize_t got = ::recv(sniffer.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        if (got >= 12 && std::equal(gatewayMac.begin(), gatewayMac.end(), buffer.begin() + 6)) {
            ++arrived;
        }
    }
    ASSERT_EQ(arrived, forged.size()) << "the attacker's frames did not reach the PC";
    const auto seen = watch.Drain();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->repliesFromPin, 0u);
}

}  // namespace
}  // namespace wardlyn
