/*
 * Looks up one section by name and returns its leading bytes. ReadElfSection checks the
 * identification bytes first, because they decide which record layout ReadSection is instantiated
 * with. ReadSection then reads the file header, section 0, the whole header table and the entry
 * describing the name table, in that order, since each step needs fields from the one before.
 * Names are compared by small separate reads, so the string table is never loaded whole.
 */
#include "platform/version_elf.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/version_bytes.h"

namespace wardlyn {
namespace {

// We copy headers straight into <elf.h> records, so only files of our own
// byte order are read.
constexpr unsigned char kNativeData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Executables have a few dozen sections; this bounds what a hostile header
// can make us read.
constexpr std::uint64_t kMaxSections = 1 << 16;

// Copying instead of casting the pointer keeps this valid at unaligned offsets. The caller must
// make sure that offset + sizeof(Record) lies inside bytes.
template <class Record>
Record RecordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record;
    std::memcpy(&record, bytes.data() + offset, sizeof(Record));
    return record;
}

template <class Shdr>
bool SectionNameIs(const VersionFile& file, const Shdr& names, const Shdr& section,
                   std::string_view name) {
    // The name and its terminator must lie inside the string table.
    if (!FitsIn(names.sh_size, section.sh_name, name.size() + 1)) return false;
    // This sum cannot wrap, even with 32-bit fields: ReadSection has already checked that the
    // whole string table lies inside the file.
    const auto stored = file.Read(names.sh_offset + section.sh_name, name.size() + 1);
    if (!stored) return false;
    // Demanding a zero right after the name makes the match exact: ".data" reads 6 bytes, and a
    // stored ".data1" fails because its sixth byte is '1'.
    return stored->back() == 0 && std::equal(name.begin(), name.end(), stored->begin());
}

template <class Ehdr, class Shdr>
std::optional<std::vector<std::uint8_t>> ReadSection(const VersionFile& file, std::string_view name,
                                                     std::uint64_t maxSize) {
    std::array<std::uint8_t, sizeof(Ehdr)> headerBytes{};
    if (!file.ReadAt(0, headerBytes)) return std::nullopt;
    const auto header = RecordAt<Ehdr>(headerBytes, 0);
    if (header.e_shoff == 0 || header.e_shentsize < sizeof(Shdr)) return std::nullopt;

    std::array<std::uint8_t, sizeof(Shdr)> firstBytes{};
    if (!file.ReadAt(header.e_shoff, firstBytes)) return std::nullopt;
    const auto first = RecordAt<Shdr>(firstBytes, 0);
    // Section 0 holds the count and the names' index when the header has no room.
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    const std::uint64_t namesIndex =
        header.e_shstrndx == SHN_XINDEX ? first.sh_link : header.e_shstrndx;
    // A count of zero is refused here too, since any index is then >= count. The cap also keeps
    // count * e_shentsize below 2^32.
    if (count > kMaxSections || namesIndex >= count) return std::nullopt;

    // Entries are stepped by e_shentsize, which may be larger than Shdr, so any extra bytes at the
    // end of an entry are skipped.
    const auto table = file.Read(header.e_shoff, count * header.e_shentsize);
    if (!table) return std::nullopt;
    const auto names = RecordAt<Shdr>(*table, namesIndex * header.e_shentsize);
    if (names.sh_type == SHT_NOBITS || !FitsIn(file.Size(), names.sh_offset, names.sh_size)) {
        return std::nullopt;
    }

    for (std::uint64_t i = 1; i < count; ++i) {
        const auto section = RecordAt<Shdr>(*table, i * header.e_shentsize);
        if (section.sh_type == SHT_NOBITS) continue;
        if (!SectionNameIs(file, names, section, name)) continue;
        // The first match decides: if its range leaves the file, the result is nothing and later
        // sections are not tried.
        return file.Read(section.sh_offset, std::min<std::uint64_t>(section.sh_size, maxSize));
    }
    return std::nullopt;
}

}  // namespace

bool IsElfFile(std::span<const std::uint8_t> start) {
    return start.size() >= EI_NIDENT && std::memcmp(start.data(), ELFMAG, SELFMAG) == 0;
}

std::optional<std::vector<std::uint8_t>> ReadElfSection(const VersionFile& file,
                                                        std::string_view name,
                                                        std::uint64_t maxSize) {
    std::array<std::uint8_t, EI_NIDENT> ident{};
    if (!file.ReadAt(0, ident) || !IsElfFile(ident)) return std::nullopt;
    // Must come before any multi-byte field is used, as those are copied without swapping.
    if (ident[EI_DATA] != kNativeData) return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64)
        return ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, name, maxSize);
    if (ident[EI_CLASS] == ELFCLASS32)
        return ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, name, maxSize);
    return std::nullopt;
}

}  // namespace wardlyn
