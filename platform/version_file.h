#pragma once

// Read-only access to a file whose contents are not trusted: every read names
// its offset and size and is refused unless it lies wholly inside the file.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace wardlyn {

class VersionFile {
public:
    // Larger files are refused: no executable we read comes near this.
    static constexpr std::uint64_t kMaxSize = 256ull << 20;

    // Only regular files open; a FIFO or a device never blocks us.
    static std::optional<VersionFile> Open(const char* path);

    std::uint64_t Size() const { return m_size; }

    // Fills out from offset; false when that range is not all in the file.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t size) const;

private:
    VersionFile(UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

    UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

}  // namespace wardlyn
