#include "platform/version_api.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/user_language.h"
#include "platform/version_bytes.h"
#include "platform/version_elf.h"
#include "platform/version_file.h"
#include "platform/version_pe.h"
#include "platform/version_tree.h"

namespace wardlyn {
namespace {

// The root's wLength is 16 bits wide, so no block is longer.
constexpr std::uint64_t kMaxBlockLength = 0xFFFF;
constexpr std::uint64_t kMagicSize = 16;

// Behind the raw block lies the text area with the UTF-8 copies of its texts.
// The copy of the text whose value starts at valueOffset sits at
// valueOffset / 2 * 3 in that area: n UTF-16 units give at most 3n bytes of
// UTF-8 plus a terminator, and the next text's value starts at least 8 bytes
// (a node header and a key terminator) after this one ends, so copies never
// overlap and every copy ends inside TextAreaSize.
std::size_t TextSlot(std::size_t valueOffset) {
    return valueOffset / 2 * 3;
}
std::size_t TextAreaOffset(std::size_t blockLength) {
    return AlignUp4(blockLength);
}
std::size_t TextAreaSize(std::size_t blockLength) {
    return blockLength / 2 * 3 + 1;
}
std::size_t BufferSize(std::size_t blockLength) {
    return AlignUp4(TextAreaOffset(blockLength) + TextAreaSize(blockLength));
}

// The file's raw version block, cut to its root's length.
std::optional<std::vector<std::uint8_t>> LoadVersionBlock(const char* filename) {
    const auto file = VersionFile::Open(filename);
    if (!file) return std::nullopt;
    const auto start = file->Read(0, std::min(kMagicSize, file->Size()));
    if (!start) return std::nullopt;

    std::optional<std::vector<std::uint8_t>> block;
    if (IsElfFile(*start)) {
        block = ReadElfSection(*file, kVersionSectionName, kMaxBlockLength);
    } else if (IsPeCandidate(*start)) {
        block = ReadPeResource(*file, RT_VERSION, kMaxBlockLength);
    }
    if (!block) return std::nullopt;
    const auto root = ParseVersionRoot(*block);
    if (!root) return std::nullopt;  // truncated, or no version block at all
    // An exact-size copy: a sanitizer build then sees any read past the block.
    return std::vector<std::uint8_t>(block->begin(),
                                     block->begin() + static_cast<std::ptrdiff_t>(root->end));
}

void WriteTexts(std::span<const std::uint8_t> block, std::span<std::uint8_t> textArea) {
    VisitVersionNodes(block, [&](const VersionNode& node) {
        if (node.type != VS_VALUE_TEXT) return;
        const std::string text = VersionText(block, node);
        const std::size_t slot = TextSlot(node.valueOffset);
        if (!FitsIn(textArea.size(), slot, text.size() + 1)) return;  // ruled out above
        std::copy(text.begin(), text.end(), textArea.begin() + static_cast<std::ptrdiff_t>(slot));
    });
}

// The raw block at the start of a buffer that GetFileVersionInfoA filled.
std::span<const std::uint8_t> RawBlock(const void* buffer) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return {bytes, LoadLe16(std::span(bytes, 2), 0)};
}

}  // namespace

std::uint32_t GetFileVersionInfoSizeA(const char* filename, std::uint32_t* handle) {
    if (handle != nullptr) *handle = 0;
    const auto block = LoadVersionBlock(filename);
    if (!block) return 0;
    return static_cast<std::uint32_t>(BufferSize(block->size()));
}

bool GetFileVersionInfoA(const char* filename, std::uint32_t /*handle*/, std::uint32_t size,
                         void* block) {
    if (block == nullptr) return false;
    // The file is read again: it may have changed since the size was asked.
    const auto raw = LoadVersionBlock(filename);
    if (!raw) return false;
    const std::size_t needed = BufferSize(raw->size());
    if (size < needed) return false;

    const std::span out(static_cast<std::uint8_t*>(block), needed);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(raw->begin(), raw->end(), out.begin());
    WriteTexts(*raw, out.subspan(TextAreaOffset(raw->size()), TextAreaSize(raw->size())));
    return true;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return false;
    }
    const auto raw = RawBlock(block);
    const auto node = FindVersionNode(raw, subBlock);
    if (!node) return false;

    if (node->type != VS_VALUE_TEXT) {
        *buffer = const_cast<std::uint8_t*>(raw.data() + node->valueOffset);
        *length = static_cast<unsigned>(node->valueSize);
        return true;
    }
    const auto textArea =
        std::span(raw.data() + TextAreaOffset(raw.size()), TextAreaSize(raw.size()));
    const auto* text = reinterpret_cast<const char*>(textArea.data() + TextSlot(node->valueOffset));
    const std::size_t room = textArea.size() - TextSlot(node->valueOffset);
    const std::size_t textLength = ::strnlen(text, room);
    if (textLength == room) return false;  // not a buffer that GetFileVersionInfoA filled
    *buffer = const_cast<char*>(text);
    *length = static_cast<unsigned>(textLength + 1);
    return true;
}

std::optional<std::string> VerQueryFirstChildKey(const void* block, std::string_view subBlock) {
    if (block == nullptr) return std::nullopt;
    const auto raw = RawBlock(block);
    const auto node = FindVersionNode(raw, subBlock);
    if (!node) return std::nullopt;
    const auto children = VersionChildren(raw, *node);
    if (children.empty()) return std::nullopt;
    return VersionKey(raw, children.front());
}

std::uint16_t GetUserDefaultLangID() {
    return LangIdFromLocaleName(MessagesLocaleName());
}

}  // namespace wardlyn
