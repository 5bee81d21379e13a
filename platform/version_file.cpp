#include "platform/version_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/version_bytes.h"

namespace wardlyn {

std::optional<VersionFile> VersionFile::Open(const char* path) {
    if (path == nullptr) return std::nullopt;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    VersionFile file(fd, 0);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (status.st_size < 0 || size > kMaxSize) return std::nullopt;
    file.m_size = size;
    return file;
}

VersionFile::VersionFile(VersionFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

VersionFile& VersionFile::operator=(VersionFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

VersionFile::~VersionFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool VersionFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!FitsIn(m_size, offset, out.size())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank under us
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> VersionFile::Read(std::uint64_t offset,
                                                           std::uint64_t size) const {
    if (!FitsIn(m_size, offset, size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!ReadAt(offset, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace wardlyn
