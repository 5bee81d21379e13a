/*
 * Checks what the reader delivers from well-formed version data: which language's strings it
 * picks, which member each string lands in, and what is left after a failed read. Most tests build
 * a tree of version entries, turn it into a block, wrap that in an ELF file on disk and call Read,
 * then compare the reader's public members. The choice of strings depends on the process locale,
 * so a test that cares about it sets the locale before Read and keeps it until the read is over.
 * The last test reads the running executable instead and so depends on what the build put into it.
 */
#include "app/version_info_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/fixtures/version_files.h"
#include "tests/fixtures/version_support.h"

namespace wardlyn {
namespace {

using testing::Block;
using testing::Bytes;
using testing::ElfWithSection;
using testing::SampleFixedInfo;
using testing::ScopedLocale;
using testing::TempFile;

// The low half is the language and the high half the code page, so in the file the bytes are 09 04
// B0 04. The matching table name writes the language first: 040904B0 here and 080403A8 for the
// next constant.
constexpr std::uint32_t kEnglishUs = 0x04B00409;
constexpr std::uint32_t kChinesePrc = 0x03A80804;

// A block whose strings say which table they came from.
Bytes TwoLanguageBlock(std::vector<std::uint32_t> translations) {
    // Both tables are present whatever the translations say, so the list and the locale alone
    // decide which one is read. The Comments string exists in the English table only, which shows
    // whether strings from two tables get mixed.
    return Block(
        FixedInfoRoot(SampleFixedInfo(),
                      {StringFileInfo({
                           StringTable(u"040904B0", {TextEntry(u"FileVersion", u"english"),
                                                     TextEntry(u"Comments", u"only in english")}),
                           StringTable(u"080403A8", {TextEntry(u"FileVersion", u"中文")}),
                       }),
                       VarFileInfo(std::move(translations))}));
}

// The locale object comes first and outlives the Read call, since the user's language matters
// while reading. The text is returned by value because the reader ends with this function.
std::string ReadFileVersion(const Bytes& block, const char* locale) {
    const ScopedLocale user(locale);
    const TempFile file(ElfWithSection(block).bytes);
    CVersionInfoReader reader;
    // A fatal assertion would not compile here, as those need a function that returns void.
    EXPECT_TRUE(reader.Read(file.path()));
    return reader.GetFileVersionString();
}

// Comparing raw bytes is sound because the struct is thirteen 32-bit fields, 52 bytes with no
// padding between them.
bool IsZero(const VS_FIXEDFILEINFO& info) {
    VS_FIXEDFILEINFO zero{};
    return std::memcmp(&info, &zero, sizeof(info)) == 0;
}

// Covers the fixed info and the twelve strings. A string member added to the reader has to be
// added to this list too, or leftovers in it go unnoticed.
void ExpectEmpty(const CVersionInfoReader& reader) {
    EXPECT_TRUE(IsZero(reader.m_fixedInfo));
    for (const std::string* text :
         {&reader.m_strCompanyName, &reader.m_strFileDescription, &reader.m_strFileVersion,
          &reader.m_strInternalName, &reader.m_strLegalCopyright, &reader.m_strOriginalFileName,
          &reader.m_strProductName, &reader.m_strProductVersion, &reader.m_strComments,
          &reader.m_strLegalTrademarks, &reader.m_strPrivateBuild, &reader.m_strSpecialBuild}) {
        EXPECT_EQ(*text, "");
    }
}

// The user's language picks the table: exactly, then by primary language,
// then neutral, then English, then the table's first entry.
TEST(VersionInfoReaderTest, ChoosesTheTranslationThatSuitsTheUser) {
    struct Case {
        const char* locale;
        std::vector<std::uint32_t> translations;
        const char* expected;
    };
    // Wherever there are two translations, the expected one stands second, so a reader that just
    // took the first entry would fail. The zh_TW row finds no exact 0x0404, but 0x0804 has the
    // same low byte 0x04. The list holds no neutral entry, which is why German and Russian go
    // straight on to English.
    const Case cases[] = {
        {"zh_CN.UTF-8", {kEnglishUs, kChinesePrc}, "中文"},
        {"en_US.UTF-8", {kChinesePrc, kEnglishUs}, "english"},
        {"zh_TW.UTF-8", {kEnglishUs, kChinesePrc}, "中文"},     // 0x0404 by its primary byte
        {"en_GB.UTF-8", {kChinesePrc, kEnglishUs}, "english"},  // 0x0809 by its primary byte
        {"de_DE.UTF-8", {kChinesePrc, kEnglishUs}, "english"},  // no German: English
        {"de_DE.UTF-8", {kChinesePrc}, "中文"},                 // matches nothing: first entry
        {"ru_RU.UTF-8", {kChinesePrc, kEnglishUs}, "english"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFileVersion(TwoLanguageBlock(c.translations), c.locale), c.expected)
            << c.locale;
    }
}

// The neutral entry 0x04B00000 has language 0 and so belongs to the table 000004B0. English stands
// first in the list, so neither the English rule nor the first-entry rule could give the expected
// answer.
TEST(VersionInfoReaderTest, NeutralTableComesBeforeEnglish) {
    const Bytes block = Block(FixedInfoRoot(
        SampleFixedInfo(),
        {StringFileInfo({StringTable(u"040904B0", {TextEntry(u"FileVersion", u"english")}),
                         StringTable(u"000004B0", {TextEntry(u"FileVersion", u"neutral")})}),
         VarFileInfo({kEnglishUs, 0x04B00000})}));
    EXPECT_EQ(ReadFileVersion(block, "de_DE.UTF-8"), "neutral");
}

TEST(VersionInfoReaderTest, MatchTranslationReadsWholeEntriesOnly) {
    // Two whole entries of four bytes, 0x04B00409 and 0x03A80804, then two bytes that would be the
    // language 0x0407 if a full entry followed.
    const std::uint8_t table[] = {0x09, 0x04, 0xB0, 0x04, 0x04, 0x08, 0xA8, 0x03, 0x07, 0x04};
    struct Case {
        // Counted in bytes, not entries: 8 covers both entries and 4 only the first.
        unsigned size;
        std::uint16_t lang;
        bool allowPrimary;
        // The entry as stored in the table, not the language asked for: asking for 0x0404 by
        // primary language yields 0x03A80804. Without a value, no match is expected.
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {8, 0x0804, false, kChinesePrc},  {8, 0x0404, false, std::nullopt},
        {8, 0x0404, true, kChinesePrc},   {8, 0x0009, true, kEnglishUs},
        {4, 0x0804, true, std::nullopt},   // the Chinese entry lies past the size
        {10, 0x0407, true, std::nullopt},  // a half entry at the end is not an entry
        {3, 0x0409, true, std::nullopt},  {0, 0x0409, true, std::nullopt},
    };
    // No file is read first, because the table and its size are passed in.
    const CVersionInfoReader reader;
    for (const Case& c : cases) {
        std::uint32_t found = 0;
        EXPECT_EQ(reader.MatchTranslation(table, c.size, c.lang, c.allowPrimary, &found),
                  c.expected.has_value())
            << c.size << " " << c.lang;
        if (c.expected) {
            // Checked after a match only; what a failed search leaves in the output is not laid
            // down here.
            EXPECT_EQ(found, *c.expected);
        }
    }
}

// Our own resource names its table "080403a8" and spells "OriginalFilename";
// the reader asks for "080403A8" and "OriginalFileName".
TEST(VersionInfoReaderTest, MatchesNamesWithoutRegardToCase) {
    // The two strings differ from the requested names in opposite ways: one has a small letter
    // where a capital is asked for, the other capitals where small letters are. Folding just one
    // side would miss one of them.
    const Bytes block = Block(FixedInfoRoot(
        SampleFixedInfo(),
        {StringFileInfo({StringTable(u"080403a8", {TextEntry(u"OriginalFilename", u"wardlyn"),
                                                   TextEntry(u"COMPANYNAME", u"Tarnbrook")})}),
         VarFileInfo({kChinesePrc})}));
    const TempFile file(ElfWithSection(block).bytes);
    CVersionInfoReader reader;
    ASSERT_TRUE(reader.Read(file.path()));
    EXPECT_EQ(reader.m_strOriginalFileName, "wardlyn");
    EXPECT_EQ(reader.m_strCompanyName, "Tarnbrook");
}

TEST(VersionInfoReaderTest, FillsEachMemberFromItsOwnKey) {
    const char16_t* keys[] = {u"CompanyName",     u"FileDescription", u"FileVersion",
                              u"InternalName",    u"LegalCopyright",  u"OriginalFileName",
                              u"ProductName",     u"ProductVersion",  u"Comments",
                              u"LegalTrademarks", u"PrivateBuild",    u"SpecialBuild"};
    std::vector<VersionEntry> strings;
    // Each value is its own key with a mark in front. Two members filled from swapped keys show
    // up, and so does a reader that returns the key in place of the value.
    for (const char16_t* key : keys) strings.push_back(TextEntry(key, u"<" + std::u16string(key)));
    const Bytes block =
        Block(FixedInfoRoot(SampleFixedInfo(), {StringFileInfo({StringTable(u"040904B0", strings)}),
                                                VarFileInfo({kEnglishUs})}));
    const TempFile file(ElfWithSection(block).bytes);
    CVersionInfoReader reader;
    ASSERT_TRUE(reader.Read(file.path()));

    EXPECT_EQ(reader.m_strCompanyName, "<CompanyName");
    EXPECT_EQ(reader.m_strFileDescription, "<FileDescription");
    EXPECT_EQ(reader.m_strFileVersion, "<FileVersion");
    EXPECT_EQ(reader.m_strInternalName, "<InternalName");
    EXPECT_EQ(reader.m_strLegalCopyright, "<LegalCopyright");
    EXPECT_EQ(reader.m_strOriginalFileName, "<OriginalFileName");
    EXPECT_EQ(reader.m_strProductName, "<ProductName");
    EXPECT_EQ(reader.m_strProductVersion, "<ProductVersion");
    EXPECT_EQ(reader.m_strComments, "<Comments");
    EXPECT_EQ(reader.m_strLegalTrademarks, "<LegalTrademarks");
    EXPECT_EQ(reader.m_strPrivateBuild, "<PrivateBuild");
    EXPECT_EQ(reader.m_strSpecialBuild, "<SpecialBuild");
    // The getter must agree with the member that holds the file version.
    EXPECT_EQ(reader.GetFileVersionString(), "<FileVersion");
}

TEST(VersionInfoReaderTest, DecodesTheFixedInfo) {
    const TempFile file(ElfWithSection(TwoLanguageBlock({kEnglishUs})).bytes);
    CVersionInfoReader reader;
    ASSERT_TRUE(reader.Read(file.path()));
    EXPECT_EQ(reader.m_fixedInfo.dwSignature, 0xFEEF04BDu);
    // Each 32-bit half carries two version numbers, the more significant one in the upper 16 bits:
    // 0x00020003 and 0x00040005 together are 2.3.4.5.
    EXPECT_EQ(reader.m_fixedInfo.dwFileVersionMS, 0x00020003u);
    EXPECT_EQ(reader.m_fixedInfo.dwFileVersionLS, 0x00040005u);
    EXPECT_EQ(reader.m_fixedInfo.dwProductVersionLS, 0x00080009u);
    // Four different bytes with the top bit set, so a wrong byte order or a sign slip changes the
    // result.
    EXPECT_EQ(reader.m_fixedInfo.dwFileDateLS, 0xA1B2C3D4u);
}

// The translation is chosen once for all strings. A string missing from the chosen table is left
// empty and not looked up in the others, so the user never sees two languages side by side.
TEST(VersionInfoReaderTest, StringOnlyUnderAnotherTranslationStaysEmpty) {
    const ScopedLocale chinese("zh_CN.UTF-8");
    const TempFile file(ElfWithSection(TwoLanguageBlock({kEnglishUs, kChinesePrc})).bytes);
    CVersionInfoReader reader;
    ASSERT_TRUE(reader.Read(file.path()));
    EXPECT_EQ(reader.m_strFileVersion, "中文");
    EXPECT_EQ(reader.m_strComments, "");
}

TEST(VersionInfoReaderTest, FailedReadLeavesNothingOfTheEarlierOne) {
    const TempFile good(ElfWithSection(TwoLanguageBlock({kEnglishUs})).bytes);
    // A valid ELF file whose block sits in a section of another name, so the search fails after
    // the headers have been read. The other two paths fail earlier, at the file's format and at
    // opening it.
    const TempFile withoutResource(
        ElfWithSection(TwoLanguageBlock({kEnglishUs}), true, ".other_section").bytes);
    const TempFile notExecutable(Bytes{'h', 'e', 'l', 'l', 'o'});
    for (const char* path : {withoutResource.path(), notExecutable.path(), "/nonexistent/file"}) {
        CVersionInfoReader reader;
        ASSERT_TRUE(reader.Read(good.path()));
        // The reader has to hold something first; otherwise finding it empty afterwards would
        // prove nothing.
        ASSERT_EQ(reader.m_strFileVersion, "english");
        EXPECT_FALSE(reader.Read(path)) << path;
        ExpectEmpty(reader);
    }
}

TEST(VersionInfoReaderTest, ReadClearsThroughTheVirtualSlot) {
    // Counts the calls that arrive through virtual dispatch and still lets the base class do the
    // clearing.
    struct CountingReader : CVersionInfoReader {
        void Clear() override {
            ++clears;
            CVersionInfoReader::Clear();
        }
        int clears = 0;
    };
    CountingReader reader;
    EXPECT_EQ(reader.clears, 0);  // the constructor's call is not virtual
    EXPECT_FALSE(reader.Read("/nonexistent/file"));
    // The path cannot be opened, yet the count is one, so clearing does not depend on a successful
    // read and happens once per Read.
    EXPECT_EQ(reader.clears, 1);
}

// With no usable translation table the first string table's own name stands
// in for it; a name that is no translation leaves the strings unread.
TEST(VersionInfoReaderTest, WithoutTranslationTableUsesTheFirstStringTable) {
    // Only the first table's name varies. The second is always a valid English table, so the text
    // "second" would reveal a reader that skipped a bad first name and went on searching.
    const auto tables = [](const char16_t* firstName) {
        return StringFileInfo({StringTable(firstName, {TextEntry(u"FileVersion", u"first")}),
                               StringTable(u"040904B0", {TextEntry(u"FileVersion", u"second")})});
    };
    // Starts from an empty translation list and gives its only child two bytes, half of a
    // four-byte entry. The value and its length are separate fields, so both have to be set.
    VersionEntry halfEntry = VarFileInfo({});
    halfEntry.children[0].value = {0x09, 0x04};
    halfEntry.children[0].valueLength = 2;
    struct Case {
        const char* name;
        VersionEntry root;
        const char* expected;
    };
    // The name must be eight hex digits to serve as a translation: 080403a8 gives 0x03A80804 and
    // finds its own table. In the rows with xx in the name or only four digits nothing is read,
    // although the table 040904B0 would be usable.
    const Case cases[] = {
        {"no VarFileInfo", FixedInfoRoot(SampleFixedInfo(), {tables(u"080403a8")}), "first"},
        {"empty table", FixedInfoRoot(SampleFixedInfo(), {tables(u"080403a8"), VarFileInfo({})}),
         "first"},
        {"half an entry", FixedInfoRoot(SampleFixedInfo(), {tables(u"080403a8"), halfEntry}),
         "first"},
        {"name not hex", FixedInfoRoot(SampleFixedInfo(), {tables(u"0804xxa8")}), ""},
        {"name too short", FixedInfoRoot(SampleFixedInfo(), {tables(u"0804")}), ""},
        {"no strings at all", FixedInfoRoot(SampleFixedInfo(), {}), ""},
    };
    for (const Case& c : cases) {
        const TempFile file(ElfWithSection(Block(c.root)).bytes);
        CVersionInfoReader reader;
        // Read succeeds even without any strings, since the fixed info was found.
        EXPECT_TRUE(reader.Read(file.path())) << c.name;
        EXPECT_EQ(reader.m_strFileVersion, c.expected) << c.name;
        EXPECT_EQ(reader.m_fixedInfo.dwSignature, VS_FFI_SIGNATURE) << c.name;
    }
}

TEST(VersionInfoReaderTest, FixedInfoOfAnotherLengthStaysZeroButStringsAreRead) {
    // The struct has 52 bytes. The lengths miss that by one byte and by one 32-bit field on either
    // side, and 0 stands for no value at all.
    for (const std::size_t length : {0u, 48u, 51u, 53u, 56u}) {
        // The filler is not zero, so even a partial copy into the fixed info would show.
        Bytes value(length, 0xAB);
        const Bytes block = Block(BinaryEntry(
            u"VS_VERSION_INFO", value,
            {StringFileInfo({StringTable(u"040904B0", {TextEntry(u"FileVersion", u"1, 2")})}),
             VarFileInfo({kEnglishUs})}));
        const TempFile file(ElfWithSection(block).bytes);
        CVersionInfoReader reader;
        EXPECT_TRUE(reader.Read(file.path())) << length;
        EXPECT_TRUE(IsZero(reader.m_fixedInfo)) << length;
        // The strings lie behind the value, so finding them shows that its stated length is still
        // used to step over it, padding included.
        EXPECT_EQ(reader.m_strFileVersion, "1, 2") << length;
    }
}

// The block that the build put into this very executable.
TEST(VersionInfoReaderTest, ReadsTheVersionBuiltIntoThisExecutable) {
    CVersionInfoReader reader;
    // On Linux this path leads to the binary of the running process, so the test works wherever
    // the build puts it.
    ASSERT_TRUE(reader.Read("/proc/self/exe"));
    EXPECT_EQ(reader.m_strCompanyName, "Tarnbrook");
    EXPECT_EQ(reader.m_strProductName, "Wardlyn");
    EXPECT_EQ(reader.m_strOriginalFileName, "wardlyn");
    EXPECT_EQ(reader.m_strProductVersion, reader.m_strFileVersion);
    EXPECT_EQ(reader.m_fixedInfo.dwSignature, VS_FFI_SIGNATURE);

    // The caption's form: commas become full stops and blanks go.
    std::string caption = reader.GetFileVersionString();
    std::replace(caption.begin(), caption.end(), ',', '.');
    std::erase(caption, ' ');
    EXPECT_EQ(caption, WARDLYN_TEST_VERSION);

    const VS_FIXEDFILEINFO& fixed = reader.m_fixedInfo;
    // Takes the same version from the numeric fields, upper 16 bits first in each half. Text and
    // numbers are stored separately in the block, so both are held against the build's version to
    // keep them from drifting apart.
    const std::string numbers = std::to_string(fixed.dwFileVersionMS >> 16) + "." +
                                std::to_string(fixed.dwFileVersionMS & 0xFFFF) + "." +
                                std::to_string(fixed.dwFileVersionLS >> 16) + "." +
                                std::to_string(fixed.dwFileVersionLS & 0xFFFF);
    EXPECT_EQ(numbers, WARDLYN_TEST_VERSION);
}

}  // namespace
}  // namespace wardlyn
