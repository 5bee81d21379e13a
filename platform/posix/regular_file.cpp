#include "platform/posix/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace wardlyn {

Result<UniqueFd> OpenRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.Valid()) return FailErrno(errno, "open " + path);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return FailErrno(errno, "fstat " + path);
    if (!S_ISREG(status.st_mode))
        return Fail(ErrorKind::InvalidArgument, path + " is not a regular file");
    // The file is known to be regular now: the flag has done its job.
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return FailErrno(errno, "fcntl " + path);
    }
    return file;
}

}  // namespace wardlyn
