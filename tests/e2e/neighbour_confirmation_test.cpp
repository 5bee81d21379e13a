// The kernel's own proof that a pinned neighbour lives: NDA_CACHEINFO's
// ndm_confirmed on a permanent entry moves only on upper-layer progress (a
// TCP peer acknowledging new data), never for an ARP packet, so a frame
// forged with the pinned MAC cannot move it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "arp/address_text.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "platform/posix/unique_fd.h"
#include "tests/fixtures/colon_mac.h"
#include "tests/tools/lab_test.h"
#include "tests/tools/netns_lab.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using lab::Host;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kEchoPort = 7;

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

sockaddr_in SocketAddress(const char* ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = InetAddr(ip);
    return address;
}

class NeighbourConfirmationTest : public lab::LabTest {
protected:
    void SetUp() override {
        SkipWithoutLab();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(MakeLab());
        m_inPc.emplace(m_lab->Ns(Host::Pc));
        ASSERT_TRUE(m_inPc->ok()) << m_inPc->error();
        m_gatewayMac = wardlyn::testing::ParseColonMac(m_lab->MacOf(Host::Gateway)).value();
    }

    std::optional<std::uint32_t> ConfirmedAgo() {
        const auto table = m_helper.LoadIpNetTable(false);
        EXPECT_TRUE(table);
        if (!table) return std::nullopt;
        for (const MIB_IPNETROW& row : *table) {
            if (row.dwAddr == InetAddr(lab::kGatewayIp)) return row.confirmedAgoMs;
        }
        ADD_FAILURE() << "no entry for the gateway";
        return std::nullopt;
    }

    // Writes the gateway's entry: permanent (the pin), or dynamic.
    void Pin(std::uint32_t type = MIB_IPNET_TYPE_STATIC) {
        MIB_IPNETROW row;
        row.dwIndex = m_lab->IfIndexOf(Host::Pc);
        row.dwAddr = InetAddr(lab::kGatewayIp);
        row.dwType = type;
        row.dwPhysAddrLen = 6;
        row.bProtocol = kOwnEntryProtocol;
        std::copy(m_gatewayMac.begin(), m_gatewayMac.end(), row.bPhysAddr);
        ASSERT_TRUE(m_helper.SetIpNetEntry(row));
    }

    // Waits until the entry's confirmation is at least age old; that age.
    std::uint32_t AgeAtLeast(std::uint32_t ageMs) {
        std::uint32_t seen = 0;
        EXPECT_TRUE(WaitFor([&] {
            seen = ConfirmedAgo().value_or(0);
            return seen >= ageMs;
        })) << "the confirmation never aged; last seen "
            << seen << " ms";
        return seen;
    }

    std::optional<lab::ScopedNetns> m_inPc;
    NetlinkIpHelper m_helper;
    MacAddress m_gatewayMac{};
};

struct ArpCase {
    const char* name;
    std::uint32_t type;
    bool confirms;
};

void PrintTo(const ArpCase& c, std::ostream* out) {
    *out << c.name;
}

class ArpReplyConfirmation : public NeighbourConfirmationTest,
                             public ::testing::WithParamInterface<ArpCase> {};

// The dynamic row shows that the test sees a confirmation where there is one.
TEST_P(ArpReplyConfirmation, ConfirmsOnlyADynamicEntry) {
    ASSERT_NO_FATAL_FAILURE(Pin(GetParam().type));
    ASSERT_TRUE(ConfirmedAgo()) << "the kernel gave no NDA_CACHEINFO";
    const std::uint32_t before = AgeAtLeast(300);

    // The gateway answers the program's unicast probe; the PC's kernel
    // reads the reply (a sniffer of ours sees it arrive).
    UniqueFd sniffer(
        ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP)));
    ASSERT_TRUE(sniffer.Valid());
    ASSERT_TRUE(m_helper.ProbeARP(InetAddr(lab::kGatewayIp), m_gatewayMac));
    ASSERT_TRUE(WaitFor([&] {
        std::array<std::uint8_t, 64> packet{};
        for (ssize_t got; (got = ::recv(sniffer.Get(), packet.data(), packet.size(), 0)) >= 28;) {
            if (packet[7] == 2 &&
                std::equal(m_gatewayMac.begin(), m_gatewayMac.end(), packet.begin() + 8)) {
                return true;
            }
        }
        return false;
    })) << "the gateway's reply never came";
    const auto after = ConfirmedAgo();
    ASSERT_TRUE(after);
    if (GetParam().confirms) {
        EXPECT_LT(*after, before);
    } else {
        EXPECT_GE(*after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, ArpReplyConfirmation,
                         ::testing::Values(ArpCase{"Permanent", MIB_IPNET_TYPE_STATIC, false},
                                           ArpCase{"Dynamic", MIB_IPNET_TYPE_DYNAMIC, true}));

TEST_F(NeighbourConfirmationTest, ATcpExchangeThroughItConfirmsIt) {
    ASSERT_NO_FATAL_FAILURE(Pin());
    // An echo server on the gateway, on a thread inside its namespace.
    std::atomic<bool> listening{false};
    std::thread server([&] {
        lab::ScopedNetns inGateway(m_lab->Ns(Host::Gateway));
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        (void)::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = SocketAddress(lab::kGatewayIp, kEchoPort);
        if (!inGateway.ok() ||
            ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(listener.Get(), 1) != 0) {
            return;
        }
        listening = true;
        UniqueFd peer(::accept(listener.Get(), nullptr, nullptr));
        std::array<char, 16> data{};
        const ssize_t got = ::recv(peer.Get(), data.data(), data.size(), 0);
        if (got > 0) (void)::send(peer.Get(), data.data(), static_cast<std::size_t>(got), 0);
    });
    ASSERT_TRUE(WaitFor([&] { return listening.load(); }));
    const std::uint32_t before = AgeAtLeast(300);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = SocketAddress(lab::kGatewayIp, kEchoPort);
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::send(client.Get(), "ping", 4, 0), 4);
    std::array<char, 16> echoed{};
    ASSERT_EQ(::recv(client.Get(), echoed.data(), echoed.size(), 0), 4);
    server.join();

    const auto after = ConfirmedAgo();
    ASSERT_TRUE(after);
    EXPECT_LT(*after, before);
}

}  // namespace
}  // namespace wardlyn
