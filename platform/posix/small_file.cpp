#include "platform/posix/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {

Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    const auto file = OpenRegularFile(path);
    if (!file) return Fail(file.error());
    std::string text(maxBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = RetryOnEintr(
            [&] { return ::read(file->Get(), text.data() + filled, text.size() - filled); });
        if (count < 0) return FailErrno(errno, "read " + path);
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maxBytes) {
        return Fail(ErrorKind::TooLarge, path + " is over " + std::to_string(maxBytes) + " bytes");
    }
    text.resize(filled);
    return text;
}

Result<void> WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) return FailErrno(errno, "mkstemp " + temporary);
    const auto fail = [&](const std::string& what) {
        const int errnum = errno;
        ::unlink(temporary.c_str());
        return FailErrno(errnum, what + " " + temporary);
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = RetryOnEintr(
            [&] { return ::write(fd.Get(), text.data() + written, text.size() - written); });
        if (count <= 0) return fail("write");
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd.Get()) != 0) return fail("fsync");
    if (::close(fd.Release()) != 0) return fail("close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename");
    return {};
}

}  // namespace wardlyn
