#pragma once

// The VS_VERSIONINFO tree. Every node is laid out as
//   wLength       16 bits: the node with its children, without trailing padding
//   wValueLength  16 bits: bytes of a binary value, UTF-16 units of a text
//   wType         16 bits: VS_VALUE_BINARY or VS_VALUE_TEXT
//   szKey         UTF-16LE, with its terminating zero
//   padding to 32 bits, the value, padding to 32 bits, then the children,
//   each starting on a 32-bit boundary of the block.
// Nothing here trusts a length read from the block: a node that overruns its
// parent, a key without terminator or a length too small for a header ends
// the walk at that node, so no read leaves the span given.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wardlyn {

// Offsets are from the start of the block; value and children are cut at
// the node's end.
struct VersionNode {
    std::size_t offset = 0;
    std::size_t end = 0;  // offset + wLength
    std::uint16_t type = 0;
    std::size_t keyOffset = 0;
    std::size_t keyUnits = 0;  // without the terminator
    std::size_t valueOffset = 0;
    std::size_t valueSize = 0;  // bytes
    std::size_t childrenOffset = 0;
};

// Real blocks are four levels deep; a deeper one is not a version block.
inline constexpr int kMaxVersionDepth = 16;

// The node at offset, which must end by limit.
std::optional<VersionNode> ParseVersionNode(std::span<const std::uint8_t> block, std::size_t offset,
                                            std::size_t limit);

// The root node at the start of bytes; the block is bytes[0, root->end).
std::optional<VersionNode> ParseVersionRoot(std::span<const std::uint8_t> bytes);

// The children of parent, in order, up to the first one that does not parse.
std::vector<VersionNode> VersionChildren(std::span<const std::uint8_t> block,
                                         const VersionNode& parent);

// The node that path names: keys separated by backslashes, matched without
// regard to ASCII case; "\" or "" is the root.
std::optional<VersionNode> FindVersionNode(std::span<const std::uint8_t> block,
                                           std::string_view path);

// Calls visit for the root and every node below it, parents first, down to
// kMaxVersionDepth levels.
void VisitVersionNodes(std::span<const std::uint8_t> block,
                       const std::function<void(const VersionNode&)>& visit);

std::string VersionKey(std::span<const std::uint8_t> block, const VersionNode& node);

// A text node's value as UTF-8, up to its first zero unit.
std::string VersionText(std::span<const std::uint8_t> block, const VersionNode& node);

// UTF-16LE to UTF-8, up to the first zero unit or the end; an unpaired
// surrogate becomes U+FFFD. Never more than 3 bytes out per 2 bytes in.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

}  // namespace wardlyn
