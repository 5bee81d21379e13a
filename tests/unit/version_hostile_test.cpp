// Damaged and hostile version blocks and files. Whatever they hold, nothing
// may be read outside the file or the block (the sanitizer build watches the
// buffers), and what is read must come from the intact parts.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/version_info_reader.h"
#include "platform/version_bytes.h"
#include "platform/version_tree.h"
#include "tests/fixtures/version_files.h"
#include "tests/fixtures/version_support.h"

namespace wardlyn {
namespace {

using testing::Block;
using testing::Bytes;
using testing::ElfWithSection;
using testing::PeWithVersionResource;
using testing::SampleFixedInfo;
using testing::StoreLe16;
using testing::StoreLe32;
using testing::TempFile;

// These two constants repeat in UTF-8 what SmallBlock stores in UTF-16. Change either side and the
// other has to follow, or every check against the intact values fails.
constexpr std::string_view kFileVersion = "1, 2";
constexpr std::string_view kCompanyName = "Tarnbrook";

// One string table and one matching translation, so the strings are found whatever the user's
// language. The translation 0x04B00409 holds the language 0x0409 in its low half and 0x04B0 in its
// high half, while the table name writes the language first: 040904B0. The tree has seven nodes:
// the root, StringFileInfo, its table, two strings, VarFileInfo and its Translation.
Bytes SmallBlock() {
    return Block(FixedInfoRoot(
        SampleFixedInfo(),
        {StringFileInfo({StringTable(u"040904B0", {TextEntry(u"FileVersion", u"1, 2"),
                                                   TextEntry(u"CompanyName", u"Tarnbrook")})}),
         VarFileInfo({0x04B00409})}));
}

// Walks the whole tree and keeps the first node whose key equals the given one, case included. The
// offset counts from the start of the block, where the node's wLength field lies, so a caller can
// overwrite that field directly.
std::size_t NodeOffset(const Bytes& block, std::string_view key) {
    std::optional<std::size_t> found;
    VisitVersionNodes(block, [&](const VersionNode& node) {
        if (!found && VersionKey(block, node) == key) found = node.offset;
    });
    // Offset 0 is a valid answer, the root's, so a missing key cannot be reported through the
    // return value.
    if (!found) throw std::logic_error("no node " + std::string(key));
    return *found;
}

// A damaged block yields the intact values, pieces of them, or nothing.
void ExpectOnlyIntactValues(const CVersionInfoReader& reader, const std::string& context) {
    // The comparison runs from the intact text to the read one, so an empty string, "1," and "1,
    // 2" all pass, while "1, 2" followed by stray characters fails.
    EXPECT_TRUE(kFileVersion.starts_with(reader.m_strFileVersion)) << context;
    EXPECT_TRUE(kCompanyName.starts_with(reader.m_strCompanyName)) << context;
    // SmallBlock has no ProductName and no Comments, so text in either of these could only come
    // from misread bytes.
    EXPECT_EQ(reader.m_strProductName, "") << context;
    EXPECT_EQ(reader.m_strComments, "") << context;
}

// Runs the tree walk on a heap copy of exactly the block's size, so the
// sanitizer sees any read past its end.
void WalkEverything(const Bytes& block) {
    // The size is exact on purpose: a vector may own spare capacity, and a read into that could go
    // unnoticed.
    const auto copy = std::make_unique<std::uint8_t[]>(block.size());
    std::copy(block.begin(), block.end(), copy.get());
    const std::span<const std::uint8_t> bytes(copy.get(), block.size());
    // Key and text are decoded only for the reads this causes. The results are dropped because no
    // value is right or wrong for a damaged block.
    VisitVersionNodes(bytes, [&](const VersionNode& node) {
        (void)VersionKey(bytes, node);
        (void)VersionText(bytes, node);
    });
    // Lookup by path is tried as well as the full walk: the root alone, nodes that exist in the
    // intact block, and a path of eighteen names that SmallBlock doesn't contain.
    for (const char* path :
         {"\\", "\\StringFileInfo\\040904B0\\FileVersion",
          "\\StringFileInfo\\040904B0\\CompanyName", "\\VarFileInfo\\Translation",
          "\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q\\r"}) {
        (void)FindVersionNode(bytes, path);
    }
}

// Reads the file at path and returns the reader for inspection.
std::unique_ptr<CVersionInfoReader> ReadPath(const char* path, bool* result) {
    // The reader is handed back by pointer so that a caller can use it within a single expression;
    // it then lives until the end of that full expression.
    auto reader = std::make_unique<CVersionInfoReader>();
    *result = reader->Read(path);
    return reader;
}

// Every length field of every node, set to values that are zero, too small
// for a header, odd, one past the end, or far too big.
TEST(HostileBlockTest, AnyLengthFieldValueStaysInsideTheBlock) {
    const Bytes valid = SmallBlock();
    std::vector<VersionNode> nodes;
    // The nodes are taken from the intact block once. Their offsets hold for each damaged copy
    // too, because damage overwrites bytes and never moves them.
    VisitVersionNodes(valid, [&](const VersionNode& node) { nodes.push_back(node); });
    // Guards the loops below: with fewer nodes parsed, they would pass while trying less.
    ASSERT_EQ(nodes.size(), 7u);

    const TempFile file;
    for (const VersionNode& parsed : nodes) {
        const std::size_t node = parsed.offset;
        // Ends between the two bytes of the key's terminator.
        const auto halfTerminator =
            static_cast<std::uint32_t>(parsed.keyOffset + 2 * parsed.keyUnits + 1 - node);
        for (const std::size_t field : {0u, 2u}) {  // wLength, wValueLength
            // A wValueLength can be 0, as in a node that only holds children. Then original - 1
            // wraps to 0xFFFFFFFF, which the mask below stores as 0xFFFF.
            const std::uint32_t original = LoadLe16(valid, node + field);
            for (const std::uint32_t value :
                 {0u, 1u, 5u, 6u, 7u, 8u, halfTerminator, original - 1, original | 1u, original + 1,
                  original + 4, 0x7FFFu, 0xFFFFu}) {
                // A fresh copy each time, so exactly one field is damaged and the context names
                // the whole difference.
                Bytes block = valid;
                StoreLe16(block, node + field, value & 0xFFFF);
                // Prints the value before it is masked, so 4294967295 in a message means that
                // 0xFFFF was stored.
                const std::string context = "node at " + std::to_string(node) + " field " +
                                            std::to_string(field) + " = " + std::to_string(value);
                // The tree functions run on the bare block first, then the reader meets the same
                // bytes inside an ELF file.
                WalkEverything(block);
                file.Write(ElfWithSection(block).bytes);
                bool read = false;
                // What Read returned is not checked: some of these values break the root, others a
                // single string, and some leave the block readable.
                ExpectOnlyIntactValues(*ReadPath(file.path(), &read), context);
            }
        }
    }
}

// Pins down how far each kind of damage spreads. A bad root length fails the whole read. A string
// that overruns its table is lost together with the strings after it, since their position follows
// from its length, but the ones before it stay. A wrong text length affects that text alone.
TEST(HostileBlockTest, DamageLosesOnlyWhatItTouches) {
    const Bytes valid = SmallBlock();
    const std::size_t fileVersion = NodeOffset(valid, "FileVersion");
    const std::size_t companyName = NodeOffset(valid, "CompanyName");
    const std::size_t stringFileInfo = NodeOffset(valid, "StringFileInfo");
    const std::size_t table = NodeOffset(valid, "040904B0");
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        // The expected result of Read, which also decides whether the fixed info must carry its
        // signature or be zero.
        bool read;
        std::string_view fileVersion;
        std::string_view companyName;
    };
    // The odd-length row works out as follows: FileVersion takes 6 + 24 bytes, padding to 32, then
    // 10 bytes of text, 42 in all. Cut to 41, it still rounds up to 44, so CompanyName is found at
    // the same place. In the row with the text length in bytes, 10 units would end at 32 + 20 =
    // 52, past the node's 42, yet the text must come out unchanged.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true, kFileVersion, kCompanyName},
        {"root longer than the data",
         [](Bytes& b) { StoreLe16(b, 0, static_cast<std::uint32_t>(b.size() + 1)); }, false, "",
         ""},
        {"root length zero", [](Bytes& b) { StoreLe16(b, 0, 0); }, false, "", ""},
        {"root key without terminator", [](Bytes& b) { StoreLe16(b, 0, 6 + 2 * 5); }, false, "",
         ""},
        {"second string overruns its table", [&](Bytes& b) { StoreLe16(b, companyName, 0x400); },
         true, kFileVersion, ""},
        {"second string reaches into the next block",
         [&](Bytes& b) {
             // The new length ends the string 8 bytes past its table, inside VarFileInfo. It still
             // lies within the block, so only a check against the enclosing table can reject it.
             const std::size_t tableEnd = table + LoadLe16(b, table);
             StoreLe16(b, companyName, static_cast<std::uint32_t>(tableEnd - companyName + 8));
         },
         true, kFileVersion, ""},
        {"first string overruns its table", [&](Bytes& b) { StoreLe16(b, fileVersion, 0x400); },
         true, "", ""},
        {"first string of length zero", [&](Bytes& b) { StoreLe16(b, fileVersion, 0); }, true, "",
         ""},
        {"first string's key cut short", [&](Bytes& b) { StoreLe16(b, fileVersion, 6 + 2 * 4); },
         true, "", ""},
        {"odd length cuts the value's terminator",
         [&](Bytes& b) { StoreLe16(b, fileVersion, LoadLe16(b, fileVersion) - 1u); }, true,
         kFileVersion, kCompanyName},
        {"text length in bytes, not units", [&](Bytes& b) { StoreLe16(b, fileVersion + 2, 10); },
         true, kFileVersion, kCompanyName},
        {"text length too short", [&](Bytes& b) { StoreLe16(b, fileVersion + 2, 2); }, true, "1,",
         kCompanyName},
        {"StringFileInfo of length zero", [&](Bytes& b) { StoreLe16(b, stringFileInfo, 0); }, true,
         "", ""},
    };
    const TempFile file;
    for (const Case& c : cases) {
        Bytes block = valid;
        // The lambdas use offsets found in the intact block, which fit this copy because no damage
        // changes its size.
        c.damage(block);
        file.Write(ElfWithSection(block).bytes);
        bool read = false;
        const auto reader = ReadPath(file.path(), &read);
        EXPECT_EQ(read, c.read) << c.name;
        EXPECT_EQ(reader->m_strFileVersion, c.fileVersion) << c.name;
        EXPECT_EQ(reader->m_strCompanyName, c.companyName) << c.name;
        // The fixed info belongs to the root, so damage further down must leave it readable, and a
        // failed read must leave it zero.
        EXPECT_EQ(reader->m_fixedInfo.dwSignature, c.read ? VS_FFI_SIGNATURE : 0u) << c.name;
    }
}

// Builds a chain with one node on each level, so the number of nodes visited equals the depth
// reached.
TEST(HostileBlockTest, NodesNestedPastTheDepthLimitAreNotWalked) {
    VersionEntry deep = TextEntry(u"leaf", u"x");
    for (int level = 0; level < kMaxVersionDepth + 4; ++level) {
        // The tree so far becomes the only child of a new root. With the leaf, the chain ends up
        // kMaxVersionDepth + 5 levels deep.
        deep = BinaryEntry(u"n", {}, {deep});
    }
    const Bytes block = Block(deep);
    int visited = 0;
    VisitVersionNodes(block, [&](const VersionNode&) { ++visited; });
    // The root counts as the first level. The walk has to stop at the limit exactly, neither
    // earlier nor by giving up on the nodes above it.
    EXPECT_EQ(visited, kMaxVersionDepth);
}

// A file cut anywhere, down to nothing.
TEST(HostileFileTest, EveryPrefixOfAFileIsReadSafely) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"ELF64", ElfWithSection(SmallBlock(), true).bytes},
        {"ELF32", ElfWithSection(SmallBlock(), false).bytes},
        {"PE32", PeWithVersionResource(SmallBlock(), false).bytes},
    };
    const TempFile file;
    for (const Case& c : cases) {
        // Both ends are included: length 0 gives an empty file and the last round the whole one.
        for (std::size_t length = 0; length <= c.bytes.size(); ++length) {
            file.Write(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(length)));
            bool read = false;
            const auto reader = ReadPath(file.path(), &read);
            const std::string context = std::string(c.name) + " cut at " + std::to_string(length);
            ExpectOnlyIntactValues(*reader, context);
            // Empty strings satisfy the check above, so a reader that refused everything would
            // pass it. The uncut file shows that these images can be read at all.
            if (length == c.bytes.size()) {
                EXPECT_EQ(reader->m_strFileVersion, kFileVersion);
            }
        }
    }
}

// The low half goes first: 0x1122334455667788 puts 0x55667788 at offset and 0x11223344 four bytes
// later.
void StoreLe64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    StoreLe32(bytes, offset, static_cast<std::uint32_t>(value));
    StoreLe32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// Keeps the low bytes that fit the width, so all ones becomes 0xFFFF in a two-byte field and
// 0x80000000 becomes 0 there. A width other than 1, 2, 4 or 8 writes nothing.
void Store(Bytes& bytes, std::size_t offset, int width, std::uint64_t value) {
    if (width == 1) bytes.at(offset) = static_cast<std::uint8_t>(value);
    if (width == 2) StoreLe16(bytes, offset, static_cast<std::uint32_t>(value & 0xFFFF));
    if (width == 4) StoreLe32(bytes, offset, static_cast<std::uint32_t>(value));
    if (width == 8) StoreLe64(bytes, offset, value);
}

// One number in a file's headers; the offset counts from the start of the file and the width is in
// bytes.
struct Field {
    const char* name;
    std::size_t offset;
    int width;
};

// Each header field the reader follows, set to values that point nowhere,
// past the end, at the headers themselves, or wrap when added up.
void DamageEachField(const Bytes& valid, const std::vector<Field>& fields) {
    const TempFile file;
    // The size of the whole file, so that size - 1, size and size + 1 lie on both sides of its
    // end.
    const std::uint64_t size = valid.size();
    for (const Field& field : fields) {
        // All ones is there for sums in 64 bits: added to a length n it wraps to n - 1, which
        // looks like a small valid end. A value may also equal the original, such as 1 in EI_DATA,
        // and then the file stays intact and its full strings are accepted.
        for (const std::uint64_t value :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, size - 1, size, size + 1,
              std::uint64_t{0x7FFFFFFF}, std::uint64_t{0x80000000}, std::uint64_t{0xFFFF},
              std::uint64_t{0xFFFFFFFF}, ~std::uint64_t{0}}) {
            Bytes bytes = valid;
            Store(bytes, field.offset, field.width, value);
            file.Write(bytes);
            bool read = false;
            // The message shows the value before Store cuts it to the field's width.
            ExpectOnlyIntactValues(*ReadPath(file.path(), &read),
                                   std::string(field.name) + " = " + std::to_string(value));
        }
    }
}

TEST(HostileFileTest, DamagedElfHeadersAreReadSafely) {
    const auto image = ElfWithSection(SmallBlock(), true);
    // Section headers lie one after another: entry 0, then the section names, then the version
    // section. With 64-byte entries these two start 64 and 128 bytes into the table. In ELF, entry
    // 0 can hold the section count and the index of the names section when the file header's own
    // fields are too small, so its sh_size and sh_link are damaged as well.
    const std::size_t names = image.sectionHeaders + image.sectionHeaderSize;
    const std::size_t version = names + image.sectionHeaderSize;
    DamageEachField(
        image.bytes,
        {
            {"EI_CLASS", EI_CLASS, 1},
            {"EI_DATA", EI_DATA, 1},
            {"e_shoff", offsetof(Elf64_Ehdr, e_shoff), 8},
            {"e_shentsize", offsetof(Elf64_Ehdr, e_shentsize), 2},
            {"e_shnum", offsetof(Elf64_Ehdr, e_shnum), 2},
            {"e_shstrndx", offsetof(Elf64_Ehdr, e_shstrndx), 2},
            {"section 0 sh_size", image.sectionHeaders + offsetof(Elf64_Shdr, sh_size), 8},
            {"section 0 sh_link", image.sectionHeaders + offsetof(Elf64_Shdr, sh_link), 4},
            {"names sh_offset", names + offsetof(Elf64_Shdr, sh_offset), 8},
            {"names sh_size", names + offsetof(Elf64_Shdr, sh_size), 8},
            {"names sh_type", names + offsetof(Elf64_Shdr, sh_type), 4},
            {"sh_name", version + offsetof(Elf64_Shdr, sh_name), 4},
            {"sh_type", version + offsetof(Elf64_Shdr, sh_type), 4},
            {"sh_offset", version + offsetof(Elf64_Shdr, sh_offset), 8},
            {"sh_size", version + offsetof(Elf64_Shdr, sh_size), 8},
        });
}

TEST(HostileFileTest, DamagedPeHeadersAreReadSafely) {
    // Both formats are needed because the optional header of PE32+ is longer, which moves the data
    // directories and everything behind them.
    for (const bool pe32Plus : {false, true}) {
        const auto image = PeWithVersionResource(SmallBlock(), pe32Plus);
        const testing::PeFields& f = image.fields;
        DamageEachField(image.bytes, {
                                         {"e_lfanew", f.newHeaderOffset, 4},
                                         {"NumberOfSections", f.sectionCount, 2},
                                         {"SizeOfOptionalHeader", f.optionalHeaderSize, 2},
                                         {"NumberOfRvaAndSizes", f.directoryCount, 4},
                                         {"resource RVA", f.resourceRva, 4},
                                         {"resource size", f.resourceSize, 4},
                                         {"VirtualSize", f.sectionVirtualSize, 4},
                                         {"VirtualAddress", f.sectionRva, 4},
                                         {"SizeOfRawData", f.sectionRawSize, 4},
                                         {"PointerToRawData", f.sectionRawOffset, 4},
                                         {"entry counts", f.typeDirectoryCounts, 4},
                                         {"type id", f.typeId, 4},
                                         {"type entry", f.typeEntryData, 4},
                                         {"name entry", f.nameEntryData, 4},
                                         {"language entry", f.languageEntryData, 4},
                                         {"data RVA", f.dataRva, 4},
                                         {"data size", f.dataSize, 4},
                                     });
    }
}

// Resource entries that point back at their own directory: the walk is three
// levels deep whatever the entries say.
TEST(HostileFileTest, ResourceEntriesThatLoopEndTheWalk) {
    auto image = PeWithVersionResource(SmallBlock());
    // The high bit marks an entry that leads to another directory, and the other bits are an
    // offset from the start of the resource data, so this one leads to offset 0.
    StoreLe32(image.bytes, image.fields.nameEntryData, 0x80000000);  // back to the root
    // A directory header takes 16 bytes and an entry 8, so 0x18 is the first byte after a root
    // with one entry. The high bit makes the last level claim a directory where the data entry
    // belongs.
    StoreLe32(image.bytes, image.fields.languageEntryData, 0x80000018);
    const TempFile file(image.bytes);
    // Starts as true so that the false expected below must come from Read.
    bool read = true;
    const auto reader = ReadPath(file.path(), &read);
    EXPECT_FALSE(read);
}

// Flipped bytes anywhere in small files; the seed is fixed so a failure
// comes back on the next run.
TEST(HostileFileTest, RandomDamageIsReadSafely) {
    // One generator serves both images, so the damage done to the second depends on how many
    // numbers the first one drew.
    std::mt19937 random(20240611);
    const Bytes images[] = {ElfWithSection(SmallBlock()).bytes,
                            PeWithVersionResource(SmallBlock()).bytes};
    const TempFile file;
    for (const Bytes& valid : images) {
        // Both bounds are inclusive, hence the - 1.
        std::uniform_int_distribution<std::size_t> offset(0, valid.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 400; ++round) {
            Bytes bytes = valid;
            // One to four bytes per round: round 0 changes one, round 3 four, round 4 one again.
            // Fewer may really differ, as an offset can repeat or the new byte can equal the old.
            for (int flips = 1 + round % 4; flips > 0; --flips) {
                bytes[offset(random)] = static_cast<std::uint8_t>(byte(random));
            }
            // The strings are not compared afterwards, because a changed byte may lie in the text
            // itself and then be read correctly as something else. It counts that Read returns and
            // the sanitizer stays silent.
            file.Write(bytes);
            bool read = false;
            (void)ReadPath(file.path(), &read);
        }
    }
}

TEST(HostileFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
    const TempFile folder;
    const std::string fifo = folder.folder() + "/fifo";
    // Opening a fifo for reading normally blocks until somebody opens it for writing, and nobody
    // does here, so a reader that simply opened the path would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const TempFile huge(ElfWithSection(SmallBlock()).bytes);
    bool read = false;
    // Shows that the file is readable before it grows, so the later refusal can only be due to its
    // size.
    ASSERT_TRUE(ReadPath(huge.path(), &read)->m_strFileVersion == kFileVersion);
    // Sparse: the bytes past the block cost no disk.
    ASSERT_EQ(::truncate(huge.path(), (256 << 20) + 1), 0);

    // Each path needs refusing for its own reason: a folder has no bytes to read, /dev/null ends
    // at once, and /dev/zero never ends, so reading it to the end would not finish.
    for (const std::string& path : {folder.folder(), fifo, std::string("/dev/null"),
                                    std::string("/dev/zero"), std::string(huge.path())}) {
        // The size query and the full read are both tried, and each has to report failure by
        // itself.
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u) << path;
        CVersionInfoReader reader;
        EXPECT_FALSE(reader.Read(path.c_str())) << path;
    }
}

}  // namespace
}  // namespace wardlyn
