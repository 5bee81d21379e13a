#pragma once

// Little-endian fields of version blocks and PE headers, read byte by byte so
// neither the host's byte order nor the alignment of the data matters.
// Callers check bounds first; these only read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace wardlyn {

inline std::uint16_t LoadLe16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline std::uint32_t LoadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(LoadLe16(bytes, offset)) |
           static_cast<std::uint32_t>(LoadLe16(bytes, offset + 2)) << 16;
}

// True when [offset, offset + size) lies inside a region of regionSize bytes,
// written so that no sum can wrap.
inline bool FitsIn(std::uint64_t regionSize, std::uint64_t offset, std::uint64_t size) {
    return offset <= regionSize && size <= regionSize - offset;
}

inline std::size_t AlignUp4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

}  // namespace wardlyn
