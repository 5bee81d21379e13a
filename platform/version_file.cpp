/*
 * Opens a regular file, takes its size once, and serves reads checked against that size. Read
 * allocates a buffer and hands it to ReadAt, which loops over pread. Since pread takes its own
 * offset, reads can come in any order and leave the descriptor's file position alone.
 */
#include "platform/version_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/version_bytes.h"

namespace wardlyn {

std::optional<VersionFile> VersionFile::Open(const char* path) {
    if (path == nullptr) return std::nullopt;
    auto fd = OpenRegularFile(path);
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd->Get(), &status) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (status.st_size < 0 || size > kMaxSize) return std::nullopt;
    return VersionFile(std::move(*fd), size);
}

bool VersionFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!FitsIn(m_size, offset, out.size())) return false;
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from done until out is
    // full.
    while (done < out.size()) {
        const ssize_t got = RetryOnEintr([&] {
            return ::pread(m_fd.Get(), out.data() + done, out.size() - done,
                           static_cast<off_t>(offset + done));
        });
        if (got <= 0) return false;  // an error, or the file shrank under us
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> VersionFile::Read(std::uint64_t offset,
                                                           std::uint64_t size) const {
    // Checked before the allocation, so a wild size from a header never becomes a huge vector.
    if (!FitsIn(m_size, offset, size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!ReadAt(offset, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace wardlyn
