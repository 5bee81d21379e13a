#include "bench/lab_namespace.h"

#include <sched.h>

#include <cerrno>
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
    if (std::system(script.c_str()) != 0) return "setting up the namespace failed: " + setupCommands;
    return {};
}

}  // namespace wardlyn::bench
