/*
 * Walks from the DOS header to the bytes of one resource. ReadLayout follows the header chain and
 * yields the section table and the resource directory's address; MapRva turns that address into a
 * file range, which ResourceTree then guards for every read of the tree. FindDataEntry descends
 * the tree to a data entry, whose own address goes through MapRva again before the contents are
 * read. Addresses in the headers are relative to the loaded image, so they need that mapping
 * before they can serve as file offsets.
 */
#include "platform/version_pe.h"

#include <algorithm>

#include "platform/version_bytes.h"

namespace wardlyn {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kNewHeaderOffsetField = 0x3C;
constexpr std::uint64_t kSignatureAndFileHeaderSize = 4 + 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;  // IMAGE_DIRECTORY_ENTRY_RESOURCE
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;

// The part of a section header needed to turn an RVA into a file offset.
struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t mappedSize = 0;  // bytes of the section that come from the file
    std::uint32_t rawOffset = 0;
};

// Where an RVA lies in the file, and how many of the section's bytes follow.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// Finds the resource entry among the data directories of the optional header. The magic decides
// where the directory count sits, because PE32+ has wider fields before it.
std::optional<DataDirectory> ResourceDirectory(std::span<const std::uint8_t> optional) {
    if (optional.size() < 2) return std::nullopt;
    const std::uint16_t magic = LoadLe16(optional, 0);
    std::size_t countOffset = 0;
    if (magic == 0x10B) {
        countOffset = 92;  // PE32
    } else if (magic == 0x20B) {
        countOffset = 108;  // PE32+
    } else {
        return std::nullopt;
    }
    if (!FitsIn(optional.size(), countOffset, 4)) return std::nullopt;
    // The count must be at least 3 for index 2 to exist; a shorter directory list means there is
    // no resource entry to read.
    if (LoadLe32(optional, countOffset) <= kResourceDirectoryIndex) return std::nullopt;
    // The directories follow the 4-byte count, 8 bytes each, so the entry is at 92 + 4 + 16 = 112
    // for PE32 and at 128 for PE32+.
    const std::size_t entry = countOffset + 4 + kResourceDirectoryIndex * 8;
    if (!FitsIn(optional.size(), entry, 8)) return std::nullopt;
    return DataDirectory{LoadLe32(optional, entry), LoadLe32(optional, entry + 4)};
}

std::vector<Section> ParseSections(std::span<const std::uint8_t> table) {
    std::vector<Section> sections;
    for (std::size_t at = 0; at + kSectionHeaderSize <= table.size(); at += kSectionHeaderSize) {
        const std::uint32_t virtualSize = LoadLe32(table, at + 8);
        const std::uint32_t rawSize = LoadLe32(table, at + 16);
        // Bytes past VirtualSize are file padding; a zero VirtualSize means "all".
        const std::uint32_t mapped = virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize);
        sections.push_back({LoadLe32(table, at + 12), mapped, LoadLe32(table, at + 20)});
    }
    return sections;
}

// Uses the first section whose file-backed bytes cover rva. With virtualAddress 0x3000, mappedSize
// 0x800 and rawOffset 0x1200, RVA 0x3010 gives offset 0x1210 with 0x7F0 bytes left, while 0x3800
// does not map. The result is not yet checked against the file size; the later Read does that.
std::optional<FileRange> MapRva(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const Section& section : sections) {
        if (rva < section.virtualAddress) continue;
        const std::uint64_t into = rva - section.virtualAddress;
        if (into >= section.mappedSize) continue;
        return FileRange{std::uint64_t{section.rawOffset} + into, section.mappedSize - into};
    }
    return std::nullopt;
}

// The resource tree, read piecewise; offsets are from the tree's start and
// every read must stay inside the tree.
class ResourceTree {
public:
    // Keeps a reference to file, so the tree must not outlive it.
    ResourceTree(const VersionFile& file, FileRange range) : m_file(file), m_range(range) {}

    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t size) const {
        // The check against the tree comes first, so a bad offset cannot reach other parts of the
        // file that VersionFile would allow.
        if (!FitsIn(m_range.size, offset, size)) return std::nullopt;
        return m_file.Read(m_range.offset + offset, size);
    }

    // OffsetToData of the first entry of the directory at offset that
    // accepts(name, offsetToData).
    template <class Accept>
    std::optional<std::uint32_t> FindEntry(std::uint64_t offset, Accept accepts) const {
        const auto header = Read(offset, kDirectoryHeaderSize);
        if (!header) return std::nullopt;
        // The header counts named and numbered entries separately, and they are stored one after
        // the other. Widening to 64 bits before the multiplication keeps the size exact.
        const std::uint64_t count = std::uint64_t{LoadLe16(*header, 12)} + LoadLe16(*header, 14);
        const auto entries = Read(offset + kDirectoryHeaderSize, count * kDirectoryEntrySize);
        if (!entries) return std::nullopt;
        for (std::size_t at = 0; at < entries->size(); at += kDirectoryEntrySize) {
            const std::uint32_t name = LoadLe32(*entries, at);
            const std::uint32_t data = LoadLe32(*entries, at + 4);
            if (accepts(name, data)) return data;
        }
        return std::nullopt;
    }

private:
    const VersionFile& m_file;
    FileRange m_range;
};

bool IsSubdirectory(std::uint32_t offsetToData) {
    return (offsetToData & kSubdirectoryFlag) != 0;
}

// Type, then name, then language: the tree is exactly three levels deep, so
// no entry can lead us round in a loop.
std::optional<std::uint32_t> FindDataEntry(const ResourceTree& tree, std::uint32_t type) {
    // Named entries have the high bit set in their first field, so a small numeric type such as 16
    // can match only a numbered entry.
    const auto byType = tree.FindEntry(0, [type](std::uint32_t name, std::uint32_t data) {
        return name == type && IsSubdirectory(data);
    });
    if (!byType) return std::nullopt;
    // The high bit marks a subdirectory and is not part of its offset, so it is cleared before the
    // next read: 0x80000030 leads to offset 0x30.
    const auto firstName =
        tree.FindEntry(*byType & ~kSubdirectoryFlag, [](auto, auto) { return true; });
    if (!firstName || !IsSubdirectory(*firstName)) return std::nullopt;
    const auto firstLanguage =
        tree.FindEntry(*firstName & ~kSubdirectoryFlag, [](auto, auto) { return true; });
    // The third level must be a leaf; with the flag clear, the value is the data entry's offset as
    // it stands.
    if (!firstLanguage || IsSubdirectory(*firstLanguage)) return std::nullopt;
    return firstLanguage;
}

struct PeLayout {
    std::vector<Section> sections;
    DataDirectory resources;
};

std::optional<PeLayout> ReadLayout(const VersionFile& file) {
    const auto dos = file.Read(0, kDosHeaderSize);
    if (!dos || !IsPeCandidate(*dos)) return std::nullopt;
    // This offset comes from the file and may point anywhere; the next Read refuses it unless all
    // 24 bytes fit.
    const std::uint64_t newHeader = LoadLe32(*dos, kNewHeaderOffsetField);
    const auto fileHeader = file.Read(newHeader, kSignatureAndFileHeaderSize);
    if (!fileHeader) return std::nullopt;
    const std::uint8_t signature[] = {'P', 'E', 0, 0};
    if (!std::equal(std::begin(signature), std::end(signature), fileHeader->begin())) {
        return std::nullopt;
    }
    // Offsets here count from the signature: 4 + 2 for the number of sections, 4 + 16 for the size
    // of the optional header.
    const std::uint64_t sectionCount = LoadLe16(*fileHeader, 6);
    const std::uint64_t optionalSize = LoadLe16(*fileHeader, 20);
    const std::uint64_t optionalOffset = newHeader + kSignatureAndFileHeaderSize;

    const auto optional = file.Read(optionalOffset, optionalSize);
    if (!optional) return std::nullopt;
    const auto resources = ResourceDirectory(*optional);
    if (!resources || resources->rva == 0 || resources->size == 0) return std::nullopt;
    // The section table starts where the optional header's declared size ends, so that size is
    // used and not a fixed one per format.
    const auto table = file.Read(optionalOffset + optionalSize, sectionCount * kSectionHeaderSize);
    if (!table) return std::nullopt;
    return PeLayout{ParseSections(*table), *resources};
}

}  // namespace

bool IsPeCandidate(std::span<const std::uint8_t> start) {
    return start.size() >= 2 && start[0] == 'M' && start[1] == 'Z';
}

std::optional<std::vector<std::uint8_t>> ReadPeResource(const VersionFile& file, std::uint32_t type,
                                                        std::uint64_t maxSize) {
    const auto layout = ReadLayout(file);
    if (!layout) return std::nullopt;
    const auto treeRange = MapRva(layout->sections, layout->resources.rva);
    if (!treeRange) return std::nullopt;
    // The tree ends at whichever comes first, the section's file-backed bytes or the directory's
    // declared size.
    const ResourceTree tree(
        file,
        {treeRange->offset, std::min<std::uint64_t>(treeRange->size, layout->resources.size)});

    const auto dataEntryOffset = FindDataEntry(tree, type);
    if (!dataEntryOffset) return std::nullopt;
    const auto dataEntry = tree.Read(*dataEntryOffset, kDataEntrySize);
    if (!dataEntry) return std::nullopt;
    // The data entry points by RVA, which may lie in another section.
    const auto data = MapRva(layout->sections, LoadLe32(*dataEntry, 0));
    if (!data) return std::nullopt;
    // The declared size is cut to what the section holds and to maxSize, so an oversized resource
    // comes back shortened instead of being refused.
    const std::uint64_t size =
        std::min({std::uint64_t{LoadLe32(*dataEntry, 4)}, data->size, maxSize});
    return file.Read(data->offset, size);
}

}  // namespace wardlyn
