// One rebuild of the ARP list (table snapshot, address snapshot, rows) against
// a bare rtnetlink dump of the same table, for growing tables.

#include <benchmark/benchmark.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arp/gateway_guard.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "bench/lab_namespace.h"

namespace {

// Times three ways to read one neighbour table at four sizes, each building on the one before: the
// raw dump, the parsed snapshot and the guard's full rebuild. main first enters a private
// namespace prepared with these commands, and each benchmark fills the table of wb0 before its
// timed loop. The /15 network spans 131,072 addresses, enough for the largest size of 50,000.
constexpr const char* kSetup =
    "ip link add wb0 type veth peer name wb1\n"
    "ip link set wb0 up\n"
    "ip link set wb1 up\n"
    "ip addr add 198.18.0.1/15 dev wb0\n";

// The baseline: the kernel's dump of the table, read and thrown away.
void BareDump(int fd, std::vector<char>& buffer) {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ndm_family = AF_INET;
    if (send(fd, &request, sizeof request, 0) < 0) std::abort();
    // The dump can arrive in several datagrams, and only NLMSG_DONE ends it. Reading up to there
    // also leaves the socket empty; leftovers would be taken for the answer to the next request.
    for (;;) {
        const ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
        if (length <= 0) std::abort();
        auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
        auto left = static_cast<unsigned>(length);
        for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) return;
            if (header->nlmsg_type == NLMSG_ERROR) std::abort();
        }
    }
}

void BM_BareDump(benchmark::State& state) {
    wardlyn::bench::FillNeighbourTable("wb0", state.range(0));
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) BareDump(fd, buffer);
    close(fd);
    state.SetComplexityN(state.range(0));
}

void BM_Rebuild(benchmark::State& state) {
    wardlyn::bench::FillNeighbourTable("wb0", state.range(0));
    wardlyn::NetlinkIpHelper ipHelper;
    // The guard's messages are dropped, so the figure does not include writing them.
    wardlyn::GatewayGuard guard(ipHelper, [](const char*) {});
    guard.FindGateway();
    for (auto _ : state) {
        (void)guard.RefreshArpList();
        benchmark::DoNotOptimize(guard.RowCount());
    }
    // Checked after the timed loop. A rebuild that missed entries would look faster than it is, so
    // the run is marked as failed instead.
    if (static_cast<long>(guard.RowCount()) != state.range(0)) {
        state.SkipWithError("the rebuild did not list every entry");
    }
    state.SetComplexityN(state.range(0));
}

// The table snapshot alone (dump, parse, sort), to see where a rebuild's time goes.
void BM_LoadIpNetTable(benchmark::State& state) {
    wardlyn::bench::FillNeighbourTable("wb0", state.range(0));
    wardlyn::NetlinkIpHelper ipHelper;
    for (auto _ : state) benchmark::DoNotOptimize(ipHelper.LoadIpNetTable(true));
    state.SetComplexityN(state.range(0));
}

const std::vector<std::int64_t> kSizes = {1000, 10000, 20000, 50000};

}  // namespace

BENCHMARK(BM_BareDump)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_LoadIpNetTable)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_Rebuild)->ArgsProduct({kSizes})->Unit(benchmark::kMicrosecond)->Complexity();

int main(int argc, char** argv) {
    // Has to come before the benchmarks run: they need wb0, and their thousands of entries must
    // land in the private namespace, not in the host's table.
    if (const std::string error = wardlyn::bench::EnterPrivateNetns(kSetup); !error.empty()) {
        std::fprintf(stderr, "rebuild_bench: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
