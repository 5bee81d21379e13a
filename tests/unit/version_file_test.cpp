// Where version blocks live: a named section of ELF executables, ours among
// them, and the RT_VERSION resource of Windows PE files, checked against
// exiftool, a reader written independently of ours.

#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/version_info_reader.h"
#include "platform/version_bytes.h"
#include "platform/version_elf.h"
#include "platform/version_file.h"
#include "tests/fixtures/version_files.h"
#include "tests/fixtures/version_support.h"

namespace wardlyn {
namespace {

using testing::Block;
using testing::Bytes;
using testing::ElfWithSection;
using testing::ExiftoolTags;
using testing::HaveExiftool;
using testing::PeWithVersionResource;
using testing::SampleFixedInfo;
using testing::StoreLe32;
using testing::TempFile;

// A Debian package ships zlib built for Windows, with a version resource that
// the GNU resource compiler wrote: one PE32 and one PE32+ file.
constexpr const char* kDebianPeFiles[] = {"/usr/i686-w64-mingw32/lib/zlib1.dll",
                                          "/usr/x86_64-w64-mingw32/lib/zlib1.dll"};
constexpr const char* kDebianPePackage = "libz-mingw-w64";

Bytes SampleBlock() {
    return Block(FixedInfoRoot(
        SampleFixedInfo(),
        {StringFileInfo({StringTable(u"040904B0", {TextEntry(u"FileVersion", u"2, 3, 4, 5")})}),
         VarFileInfo({0x04B00409})}));
}

std::string ReadFileVersion(const Bytes& file) {
    const TempFile temp(file);
    CVersionInfoReader reader;
    return reader.Read(temp.path()) ? reader.m_strFileVersion : "<no resource>";
}

TEST(VersionFileTest, FindsTheBlockInElfAndPeFiles) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"ELF64", ElfWithSection(SampleBlock(), true).bytes},
        {"ELF32", ElfWithSection(SampleBlock(), false).bytes},
        {"PE32", PeWithVersionResource(SampleBlock(), false).bytes},
        {"PE32+", PeWithVersionResource(SampleBlock(), true).bytes},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadFileVersion(c.file), "2, 3, 4, 5") << c.name;
}

TEST(VersionFileTest, IgnoresSectionsOfOtherNamesOrWithoutContents) {
    EXPECT_EQ(ReadFileVersion(ElfWithSection(SampleBlock(), true, ".wardlyn_versio").bytes),
              "<no resource>");
    EXPECT_EQ(ReadFileVersion(ElfWithSection(SampleBlock(), true, ".wardlyn_version2").bytes),
              "<no resource>");

    auto image = ElfWithSection(SampleBlock());
    StoreLe32(image.bytes,
              image.sectionHeaders + 2 * image.sectionHeaderSize + offsetof(Elf64_Shdr, sh_type),
              SHT_NOBITS);
    EXPECT_EQ(ReadFileVersion(image.bytes), "<no resource>");
}

// Trailing bytes after the block (section alignment, resource padding) are
// not part of it.
TEST(VersionFileTest, BlockEndsWhereItsRootSays) {
    Bytes padded = SampleBlock();
    padded.resize(padded.size() + 13, 0xCC);
    EXPECT_EQ(ReadFileVersion(ElfWithSection(padded).bytes), "2, 3, 4, 5");
    EXPECT_EQ(ReadFileVersion(PeWithVersionResource(padded).bytes), "2, 3, 4, 5");
}

TEST(VersionFileTest, OwnExecutableCarriesTheVersionSection) {
    const auto file = VersionFile::Open("/proc/self/exe");
    ASSERT_TRUE(file);
    const auto section = ReadElfSection(*file, kVersionSectionName, 0xFFFF);
    ASSERT_TRUE(section);
    ASSERT_GE(section->size(), 8u);
    EXPECT_EQ(LoadLe16(*section, 0), section->size()) << "the section holds the block alone";
}

std::vector<std::string> ReaderValues(const CVersionInfoReader& reader) {
    return {reader.m_strCompanyName,     reader.m_strFileDescription, reader.m_strFileVersion,
            reader.m_strInternalName,    reader.m_strLegalCopyright,  reader.m_strOriginalFileName,
            reader.m_strProductName,     reader.m_strProductVersion,  reader.m_strComments,
            reader.m_strLegalTrademarks, reader.m_strPrivateBuild,    reader.m_strSpecialBuild};
}

// exiftool's names for the reader's twelve keys, in the reader's order.
const std::vector<std::string> kExiftoolStringTags = {
    "CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
    "LegalCopyright", "OriginalFileName", "ProductName",  "ProductVersion",
    "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild"};

std::string DottedVersion(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

// Reads path with our reader and with exiftool and compares every string and
// both version numbers.
void ExpectSameAsExiftool(const char* path) {
    CVersionInfoReader reader;
    ASSERT_TRUE(reader.Read(path)) << path;
    std::vector<std::string> tags = kExiftoolStringTags;
    tags.push_back("FileVersionNumber");
    tags.push_back("ProductVersionNumber");
    auto exif = ExiftoolTags(path, tags);
    ASSERT_EQ(exif.size(), tags.size()) << "exiftool printed too little for " << path;

    const std::vector<std::string> ours = ReaderValues(reader);
    for (std::size_t i = 0; i < kExiftoolStringTags.size(); ++i) {
        EXPECT_EQ(ours[i], exif[kExiftoolStringTags[i]])
            << kExiftoolStringTags[i] << " of " << path;
    }
    const VS_FIXEDFILEINFO& fixed = reader.m_fixedInfo;
    EXPECT_EQ(DottedVersion(fixed.dwFileVersionMS, fixed.dwFileVersionLS),
              exif["FileVersionNumber"])
        << path;
    EXPECT_EQ(DottedVersion(fixed.dwProductVersionMS, fixed.dwProductVersionLS),
              exif["ProductVersionNumber"])
        << path;
}

TEST(RealPeFileTest, ReadsWhatExiftoolReads) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is missing (Debian: libimage-exiftool-perl)";
    int found = 0;
    for (const char* path : kDebianPeFiles) {
        if (!std::filesystem::exists(path)) continue;
        ++found;
        ExpectSameAsExiftool(path);
        CVersionInfoReader reader;
        ASSERT_TRUE(reader.Read(path));
        EXPECT_FALSE(reader.m_strFileVersion.empty()) << path;
    }
    if (found == 0)
        GTEST_SKIP() << "no Windows PE sample; install the Debian package " << kDebianPePackage;
}

// The block the build wrote for us, wrapped in a PE file, reads the same in
// exiftool: our generator writes what Windows tools expect.
TEST(RealPeFileTest, ExiftoolReadsOurOwnBlock) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is missing (Debian: libimage-exiftool-perl)";
    const auto self = VersionFile::Open("/proc/self/exe");
    ASSERT_TRUE(self);
    const auto block = ReadElfSection(*self, kVersionSectionName, 0xFFFF);
    ASSERT_TRUE(block);
    const TempFile file(PeWithVersionResource(*block).bytes);
    ExpectSameAsExiftool(file.path());

    // "#" asks for the raw numbers rather than exiftool's names for them.
    const auto exif = ExiftoolTags(file.path(), {"LanguageCode#", "CharacterSet#"});
    EXPECT_EQ(exif.at("LanguageCode#"), "0804");
    EXPECT_EQ(exif.at("CharacterSet#"), "03A8");
}

}  // namespace
}  // namespace wardlyn
