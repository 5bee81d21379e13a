/*
 * Moves the calling process into a fresh network namespace, then fills that namespace's neighbour
 * table through the ip command's batch mode. EnterPrivateNetns must succeed first, because
 * FillNeighbourTable writes to whichever namespace the process is in, on a device that already
 * exists there. Setup errors come back as text, while a failed fill aborts.
 */
#include "bench/lab_namespace.h"

#include <sched.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wardlyn::bench {

std::string EnterPrivateNetns(const std::string& setupCommands) {
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
               " (the benchmarks need root)";
    }
    // Children started from here on live in the new namespace too.
    const std::string script = "set -e\n" + setupCommands;
    if (std::system(script.c_str()) != 0)
        return "setting up the namespace failed: " + setupCommands;
    return {};
}

void FillNeighbourTable(const char* device, long count) {
    static long filled = -1;
    if (filled == count) return;
    // Flushing first removes what a larger earlier fill left; without "nud all" permanent entries
    // would stay.
    std::string batch = std::string("neigh flush dev ") + device + " nud all\n";
    for (long i = 0; i < count; ++i) {
        const long host = i + 2;
        char line[160];
        std::snprintf(line, sizeof line,
                      "neigh replace 198.%ld.%ld.%ld lladdr 02:00:%02lx:%02lx:%02lx:01 dev %s "
                      "nud permanent\n",
                      18 + host / 65536, host / 256 % 256, host % 256, host / 65536,
                      host / 256 % 256, host % 256, device);
        batch += line;
    }
    const std::string path = "/tmp/wardlyn-bench-" + std::to_string(::getpid()) + ".batch";
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) std::abort();
    std::fwrite(batch.data(), 1, batch.size(), file);
    std::fclose(file);
    const bool filledOk = std::system(("ip -force -batch " + path).c_str()) == 0;
    std::remove(path.c_str());
    if (!filledOk) std::abort();
    filled = count;
}

}  // namespace wardlyn::bench
