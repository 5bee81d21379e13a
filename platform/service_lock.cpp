#include "platform/service_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace wardlyn {

Result<ServiceLock> ServiceLock::Take(const std::string& folder) {
    const std::string path = folder + "/protecting";
    // Readable by all: the users' windows look at it.
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.Valid()) return FailErrno(errno, "open " + path);
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return FailErrno(errno, "lock " + path);
    return ServiceLock(std::move(file));
}

bool ServiceHoldsLock(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid()) return false;
    // A shared lock is refused only while the service holds its own; ours
    // goes with the descriptor.
    return ::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace wardlyn
