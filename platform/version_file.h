#pragma once

// Read-only access to a file whose contents are not trusted: every read names
// its offset and size and is refused unless it lies wholly inside the file.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wardlyn {

class VersionFile {
public:
    // Larger files are refused: no executable we read comes near this.
    static constexpr std::uint64_t kMaxSize = 256ull << 20;

    // Only regular files open; a FIFO or a device never blocks us.
    static std::optional<VersionFile> Open(const char* path);

    VersionFile(VersionFile&& other) noexcept;
    VersionFile& operator=(VersionFile&& other) noexcept;
    VersionFile(const VersionFile&) = delete;
    VersionFile& operator=(const VersionFile&) = delete;
    ~VersionFile();

    std::uint64_t Size() const { return m_size; }

    // Fills out from offset; false when that range is not all in the file.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t size) const;

private:
    VersionFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace wardlyn
