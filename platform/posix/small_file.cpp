#include "platform/posix/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

Result<void> WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    // One fixed name beside the file: readers that pick files by their ending
    // (node_exporter takes *.prom) never see it, and a leftover of a write
    // that died half-way, or a link planted there, is removed first.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    UniqueFd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.Valid()) return FailErrno(errno, "create " + temporary);
    const auto fail = [&](const std::string& what) {
        const int errnum = errno;
        ::unlink(temporary.c_str());
        return FailErrno(errnum, what);
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = RetryOnEintr(
            [&] { return ::write(file.Get(), text.data() + written, text.size() - written); });
        if (count <= 0) return fail("write " + temporary);
        written += static_cast<std::size_t>(count);
    }
    // The mode asked for, whatever the umask made of it.
    if (::fchmod(file.Get(), mode) != 0) return fail("chmod " + temporary);
    if (::fsync(file.Get()) != 0) return fail("fsync " + temporary);
    if (::close(file.Release()) != 0) return fail("close " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("rename to " + path);
    return {};
}

}  // namespace wardlyn
