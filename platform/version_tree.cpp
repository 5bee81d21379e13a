/*
 * Parses version blocks into offset records and searches them. ParseVersionNode does all the
 * bounds work: it fixes a node's key, value and children ranges inside its parent, and the other
 * functions rely on those ranges without checking again. VersionChildren repeats it across a
 * parent's range, while FindVersionNode and VisitVersionNodes build their descent on that. A node
 * holds no text, so VersionKey and VersionText must be given the same block it was parsed from.
 */
#include "platform/version_tree.h"

#include <algorithm>

#include "platform/version_api.h"
#include "platform/version_bytes.h"

namespace wardlyn {
namespace {

constexpr std::size_t kHeaderSize = 6;  // wLength, wValueLength, wType

// Writes one code point as one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives C3
// and 0x80 | 0x29 gives A9. Surrogates must be resolved by the caller, as they would be encoded
// here like any other value.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Offset of the key's terminating zero, if it lies before end.
std::optional<std::size_t> FindKeyEnd(std::span<const std::uint8_t> block, std::size_t from,
                                      std::size_t end) {
    // Steps by whole 16-bit units, so a zero byte inside a unit, such as the high byte of an ASCII
    // letter, does not end the key.
    for (std::size_t at = from; at + 2 <= end; at += 2) {
        if (LoadLe16(block, at) == 0) return at;
    }
    return std::nullopt;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// When siblings share a key, the first one wins.
std::optional<VersionNode> FindChild(std::span<const std::uint8_t> block, const VersionNode& parent,
                                     std::string_view key) {
    for (const VersionNode& child : VersionChildren(block, parent)) {
        if (EqualsIgnoringAsciiCase(VersionKey(block, child), key)) return child;
    }
    return std::nullopt;
}

// The root has depth 0, so the deepest nodes visited have depth 15. The limit bounds the
// recursion, since the nesting comes from the block.
void VisitBelow(std::span<const std::uint8_t> block, const VersionNode& node, int depth,
                const std::function<void(const VersionNode&)>& visit) {
    visit(node);
    if (depth + 1 >= kMaxVersionDepth) return;
    for (const VersionNode& child : VersionChildren(block, node)) {
        VisitBelow(block, child, depth + 1, visit);
    }
}

}  // namespace

std::optional<VersionNode> ParseVersionNode(std::span<const std::uint8_t> block, std::size_t offset,
                                            std::size_t limit) {
    // Keeps later reads inside the block even if the caller passes a larger limit.
    limit = std::min(limit, block.size());
    if (!FitsIn(limit, offset, kHeaderSize)) return std::nullopt;
    const std::size_t length = LoadLe16(block, offset);
    if (!FitsIn(limit, offset, length)) return std::nullopt;  // overruns its parent

    VersionNode node;
    node.offset = offset;
    node.end = offset + length;
    node.type = LoadLe16(block, offset + 4);
    node.keyOffset = offset + kHeaderSize;
    const auto keyEnd = FindKeyEnd(block, node.keyOffset, node.end);
    if (!keyEnd) return std::nullopt;  // also catches lengths 0 to 7
    node.keyUnits = (*keyEnd - node.keyOffset) / 2;

    const std::size_t declared = LoadLe16(block, offset + 2);
    // With the root key VS_VERSION_INFO at offset 0, the key starts at 6 and its terminator is at
    // 36, so the value starts at AlignUp4(38) = 40. A 52-byte value then puts the children at 92.
    // The cut to node.end covers a node that stops before its padding, and keeps the subtraction
    // below from wrapping.
    node.valueOffset = std::min(AlignUp4(*keyEnd + 2), node.end);
    node.valueSize =
        std::min(node.type == VS_VALUE_TEXT ? declared * 2 : declared, node.end - node.valueOffset);
    // May lie past node.end when there are no children; VersionChildren then never enters its
    // loop.
    node.childrenOffset = AlignUp4(node.valueOffset + node.valueSize);
    return node;
}

std::optional<VersionNode> ParseVersionRoot(std::span<const std::uint8_t> bytes) {
    return ParseVersionNode(bytes, 0, bytes.size());
}

std::vector<VersionNode> VersionChildren(std::span<const std::uint8_t> block,
                                         const VersionNode& parent) {
    std::vector<VersionNode> children;
    // Each child is at least 8 bytes long, so the walk always moves on.
    for (std::size_t at = parent.childrenOffset; at < parent.end;) {
        const auto child = ParseVersionNode(block, at, parent.end);
        if (!child) break;
        children.push_back(*child);
        // wLength leaves out the padding between siblings, so the next one starts at the
        // rounded-up end: a child ending at 150 is followed by one at 152.
        at = AlignUp4(child->end);
    }
    return children;
}

std::optional<VersionNode> FindVersionNode(std::span<const std::uint8_t> block,
                                           std::string_view path) {
    auto node = ParseVersionRoot(block);
    // Each pass takes one key off the front of path and goes one level down. A failed lookup
    // empties node and ends the loop, so a partly matched path yields nothing, not the last node
    // found.
    while (node && !path.empty()) {
        const std::size_t separator = path.find('\\');
        const std::string_view key = path.substr(0, separator);
        path =
            separator == std::string_view::npos ? std::string_view{} : path.substr(separator + 1);
        if (key.empty()) continue;  // leading, trailing or doubled backslashes
        node = FindChild(block, *node, key);
    }
    return node;
}

void VisitVersionNodes(std::span<const std::uint8_t> block,
                       const std::function<void(const VersionNode&)>& visit) {
    const auto root = ParseVersionRoot(block);
    if (root) VisitBelow(block, *root, 0, visit);
}

std::string VersionKey(std::span<const std::uint8_t> block, const VersionNode& node) {
    return Utf16LeToUtf8(block.subspan(node.keyOffset, node.keyUnits * 2));
}

std::string VersionText(std::span<const std::uint8_t> block, const VersionNode& node) {
    return Utf16LeToUtf8(block.subspan(node.valueOffset, node.valueSize));
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = LoadLe16(bytes, 2 * i);
        if (unit == 0) break;
        // A high surrogate in the last unit has no partner to read, so it falls through to the
        // replacement below.
        if (IsHighSurrogate(unit) && i + 1 < units) {
            const char32_t low = LoadLe16(bytes, 2 * (i + 1));
            if (IsLowSurrogate(low)) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the unpaired unit is replaced; the one after it is read again on the next pass, so
        // a normal character there is kept.
        AppendUtf8(out, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? U'\uFFFD' : unit);
    }
    return out;
}

}  // namespace wardlyn
