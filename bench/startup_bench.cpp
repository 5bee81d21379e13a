// How long binding takes in a lab: one 保护网关 (flush, ARP request and
// reply, write, rebuild) in-process, and the time from starting
// `wardlyn --headless` to the pinned entry appearing in the kernel's table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arp/gateway_guard.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "arp/protection_keeper.h"
#include "bench/lab_namespace.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_gatewayNs;
std::string g_wardlyn;

// The PC lives in this process's own namespace; the gateway in a named one
// that main() removes again.
std::string LabSetup() {
    return "ip netns add " + g_gatewayNs +
           "\n"
           "ip link add wb0 type veth peer name wb1 netns " +
           g_gatewayNs +
           "\n"
           "ip link set lo up\n"
           "ip link set wb0 up\n"
           "ip addr add 198.51.100.10/24 dev wb0\n"
           "ip route add default via 198.51.100.1\n"
           "ip -n " +
           g_gatewayNs +
           " link set lo up\n"
           "ip -n " +
           g_gatewayNs +
           " link set wb1 up\n"
           "ip -n " +
           g_gatewayNs +
           " addr add 198.51.100.1/24 dev wb1\n"
           // Until the PC side is up, the veth carrier and DAD take a moment.
           "ping -c1 -W2 198.51.100.1 >/dev/null\n";
}

// 保护网关 from the request to the pin: the keeper's question is waited for
// here as the program's loop waits for it.
void BM_Protect(benchmark::State& state) {
    wardlyn::NetlinkIpHelper ipHelper;
    const auto quiet = [](const char*) {};
    wardlyn::GatewayGuard guard(ipHelper, quiet);
    wardlyn::ProtectionKeeper keeper(guard, quiet);
    guard.FindGateway();
    (void)guard.RefreshArpList();
    for (auto _ : state) {
        keeper.Protect();
        while (const wardlyn::IArpQuestion* question = keeper.Question()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                question->Deadline() - wardlyn::ArpClock::now());
            pollfd entry{question->Fd(), POLLIN, 0};
            if (left.count() > 0) (void)poll(&entry, 1, static_cast<int>(left.count()));
            keeper.ContinueAsking();
        }
        if (keeper.State() != wardlyn::ProtectionState::Bound)
            state.SkipWithError("binding failed");
    }
    (void)keeper.Lift();
}

// A netlink socket that hears every change of the neighbour table.
int OpenNeighbourMonitor() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_NEIGH;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    return fd;
}

bool IsPermanentEntry(const nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWNEIGH) return false;
    const auto* body = static_cast<const ndmsg*>(NLMSG_DATA(header));
    return body->ndm_family == AF_INET && (body->ndm_state & NUD_PERMANENT) != 0;
}

// Waits for a permanent IPv4 entry to be announced; false after the timeout.
bool WaitForPermanentEntry(int fd, std::chrono::milliseconds timeout) {
    char buffer[16384];
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
        if (length <= 0) continue;
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        auto left = static_cast<unsigned>(length);
        for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (IsPermanentEntry(header)) return true;
        }
    }
    return false;
}

void BM_HeadlessStartToPinned(benchmark::State& state) {
    for (auto _ : state) {
        const int monitor = OpenNeighbourMonitor();
        char* const argv[] = {g_wardlyn.data(), const_cast<char*>("--headless"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const auto start = Clock::now();
        if (posix_spawn(&pid, g_wardlyn.c_str(), &actions, nullptr, argv, environ) != 0)
            std::abort();
        const bool pinned = WaitForPermanentEntry(monitor, std::chrono::seconds(5));
        const auto elapsed = Clock::now() - start;
        posix_spawn_file_actions_destroy(&actions);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(monitor);
        if (!pinned) {
            state.SkipWithError("wardlyn --headless did not pin the gateway");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

}  // namespace

BENCHMARK(BM_Protect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeadlessStartToPinned)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The path of the wardlyn executable comes first: startup_bench WARDLYN [benchmark flags]
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench PATH-TO-WARDLYN [benchmark options]\n");
        return 2;
    }
    g_wardlyn = argv[1];
    g_gatewayNs = "wardlyn-bench-gw-" + std::to_string(getpid());
    argv[1] = argv[0];
    ++argv;
    --argc;

    const std::string error = wardlyn::bench::EnterPrivateNetns(LabSetup());
    int status = 1;
    if (error.empty()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    } else {
        std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
    }
    std::system(("ip netns del " + g_gatewayNs + " 2>/dev/null").c_str());
    return status;
}
