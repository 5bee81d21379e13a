#pragma once

// The service tells that it protects the gateway by holding a lock on a
// file in its runtime folder, for as long as it runs; a window started
// beside it sees the lock and leaves the gateway to it.

#include <string>

#include "platform/error.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

// Where the packaged service keeps its lock (RuntimeDirectory=wardlyn).
inline constexpr const char* kServiceLockPath = "/run/wardlyn/protecting";

class ServiceLock {
public:
    // Creates the lock file in folder and holds it exclusively.
    static Result<ServiceLock> Take(const std::string& folder);

private:
    explicit ServiceLock(UniqueFd file) : m_file(std::move(file)) {}
    UniqueFd m_file;
};

// True while some process holds the lock at path.
bool ServiceHoldsLock(const std::string& path = kServiceLockPath);

}  // namespace wardlyn
