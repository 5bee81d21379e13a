// neighbour_watch NETNS: prints a lab namespace's neighbour and link events
// as they come, with the milliseconds since the watch began, until SIGINT or
// SIGTERM. For looking at an exposure window by hand.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/tools/neighbour_watch.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: neighbour_watch NETNS (a name under /run/netns)\n");
        return 2;
    }
    auto watch = wardlyn::lab::NeighbourWatch::Open(argv[1]);
    if (!watch) {
        std::fprintf(stderr, "neighbour_watch: %s\n", watch.error().c_str());
        return 1;
    }
    signal(SIGINT, OnStop);
    signal(SIGTERM, OnStop);
    const auto start = wardlyn::lab::WatchClock::now();
    std::size_t shown = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<wardlyn::lab::NeighbourEvent> events = watch->Events();
        if (events.size() == shown) continue;
        const std::vector<wardlyn::lab::NeighbourEvent> fresh(
            events.begin() + static_cast<std::ptrdiff_t>(shown), events.end());
        std::fputs(wardlyn::lab::Describe(fresh, start).c_str(), stdout);
        std::fflush(stdout);
        shown = events.size();
    }
    return 0;
}
