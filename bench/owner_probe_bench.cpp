// What a flood of forged echo replies costs the owner probe. In a network
// namespace of its own, a veth pair stands for the PC's link ("pc") and the
// gateway's ("gw"); between two Drains, count forged replies with guessed
// identifiers, sequences and tokens come in on "pc" from the gateway's MAC
// and address, while one request of ours waits.
//
//   BM_DrainUnderFlood/N     Drain after N forged replies: the kernel filter
//                            drops them, so Drain is one empty read.
//   BM_ParseAndMatch/N       the same N replies parsed and matched in user
//                            space, which is what Drain would pay without
//                            the filter (bounded by the socket's buffer).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "arp/netlink/echo_packet.h"
#include "arp/netlink/echo_tokens.h"
#include "arp/netlink/owner_probe_socket.h"
#include "bench/lab_namespace.h"
#include "platform/posix/unique_fd.h"

namespace {

using namespace wardlyn;
using namespace wardlyn::netlink;
using Frame = std::vector<std::uint8_t>;

constexpr const char* kSetup =
    "ip link set lo up && "
    "ip link add pc type veth peer name gw && "
    "ip link set pc address 02:00:00:00:00:10 && ip link set gw address 02:00:00:00:00:01 && "
    "ip addr add 10.0.0.10/24 dev pc && ip link set pc up && ip link set gw up";
constexpr std::size_t kBatch = 200;
constexpr MacAddress kPcMac{0x02, 0, 0, 0, 0, 0x10};
constexpr MacAddress kGatewayMac{0x02, 0, 0, 0, 0, 0x01};

std::vector<Frame> ForgedReplies(std::size_t count) {
    std::mt19937 guesses(7);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        EchoToken guess;
        guess.id = static_cast<std::uint16_t>(guesses());
        guess.sequence = static_cast<std::uint16_t>(guesses());
        for (auto& byte : guess.payload) byte = static_cast<std::uint8_t>(guesses());
        auto frame = BuildEchoRequest({.sourceMac = kGatewayMac,
                                       .destinationMac = kPcMac,
                                       .sourceIp = inet_addr("10.0.0.1"),
                                       .destinationIp = inet_addr("10.0.0.10")},
                                      guess);
        constexpr std::size_t kIcmp = kEthernetHeaderSize + kIpv4HeaderSize;
        frame[kIcmp] = 0;
        frame[kIcmp + 2] = frame[kIcmp + 3] = 0;
        const std::uint16_t sum =
            InternetChecksum(std::span(frame).subspan(kIcmp, kIcmpHeaderSize + kEchoTokenSize));
        frame[kIcmp + 2] = static_cast<std::uint8_t>(sum >> 8);
        frame[kIcmp + 3] = static_cast<std::uint8_t>(sum);
        frames.emplace_back(frame.begin(), frame.end());
    }
    return frames;
}

UniqueFd PacketSocket(const char* device) {
    UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = static_cast<int>(::if_nametoindex(device));
    (void)::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&link), sizeof link);
    const int buffer = 8 << 20;
    (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    return fd;
}

void BM_DrainUnderFlood(benchmark::State& state) {
    const auto frames = ForgedReplies(static_cast<std::size_t>(state.range(0)));
    OwnerProbeSocket probe;
    if (auto sent = probe.Send(::if_nametoindex("pc"), inet_addr("10.0.0.1"), kGatewayMac); !sent) {
        state.SkipWithError(sent.error().Describe().c_str());
        return;
    }
    const UniqueFd attacker = PacketSocket("gw");
    const UniqueFd arrivals = PacketSocket("pc");  // tells when the flood is in
    std::array<std::uint8_t, 128> buffer{};
    std::uint64_t counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // In batches the veth's backlog (netdev_max_backlog) holds whole.
        for (std::size_t from = 0; from < frames.size(); from += kBatch) {
            const std::size_t to = std::min(frames.size(), from + kBatch);
            for (std::size_t i = from; i < to; ++i) {
                (void)::send(attacker.Get(), frames[i].data(), frames[i].size(), 0);
            }
            for (std::size_t seen = from; seen < to;) {
                if (::recv(arrivals.Get(), buffer.data(), buffer.size(), 0) > 0) ++seen;
            }
        }
        state.ResumeTiming();
        const auto answers = probe.Drain();
        counted += answers ? answers->replies : 0;
    }
    state.counters["counted"] = static_cast<double>(counted);
    state.counters["forged_per_drain"] = static_cast<double>(frames.size());
}
BENCHMARK(BM_DrainUnderFlood)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_ParseAndMatch(benchmark::State& state) {
    const auto frames = ForgedReplies(static_cast<std::size_t>(state.range(0)));
    EchoTokens tokens;
    const auto now = EchoTokens::Clock::now();
    tokens.Add(EchoToken{1, 2, {}}, now);
    std::uint64_t counted = 0;
    for (auto _ : state) {
        for (const Frame& frame : frames) {
            const auto reply = ParseEchoReply(frame);
            if (reply && tokens.Answer(reply->token, now)) ++counted;
        }
    }
    benchmark::DoNotOptimize(counted);
}
BENCHMARK(BM_ParseAndMatch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (const std::string error = wardlyn::bench::EnterPrivateNetns(kSetup); !error.empty()) {
        std::fprintf(stderr, "owner_probe_bench: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
