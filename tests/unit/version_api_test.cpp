/*
 * Checks the version query functions against blocks built in memory, and the mapping from locale
 * settings to Windows language ids. A block is wrapped in an ELF file, written to a temporary file
 * and read back in two calls, first for the size and then for the contents. Values are then looked
 * up by path in the loaded buffer, which also has to hold the UTF-8 copies of the texts, so
 * results point into it and last only as long as it does. The language tests need no file; one of
 * them changes environment variables and puts them back.
 */
#include "platform/version_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/user_language.h"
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

// A block as GetFileVersionInfoA fills it, with the size it asked for.
class LoadedBlock {
public:
    // The handle starts at 1 so that the 0 expected afterwards proves it was written. A size of 0
    // means no block was found, and the load is then skipped. A constructor cannot use the fatal
    // ASSERT macros, so the result is kept for the tests to assert through loaded().
    explicit LoadedBlock(const Bytes& raw) : m_file(ElfWithSection(raw).bytes) {
        std::uint32_t handle = 1;
        m_size = GetFileVersionInfoSizeA(m_file.path(), &handle);
        EXPECT_EQ(handle, 0u);
        m_block = std::make_unique<std::uint8_t[]>(m_size);
        m_loaded = m_size != 0 && GetFileVersionInfoA(m_file.path(), 0, m_size, m_block.get());
    }

    bool loaded() const { return m_loaded; }
    std::uint32_t size() const { return m_size; }
    const std::uint8_t* data() const { return m_block.get(); }

    // The text found at path, checked to lie inside the block.
    std::optional<std::string> Text(const char* path) const {
        // The length counts the closing zero: "wardlyn" comes back with 8 and an empty text with
        // 1, which is why one is taken off for the string. No value under the path gives nullopt,
        // which keeps a missing text apart from an empty one.
        void* value = nullptr;
        unsigned length = 0;
        if (!VerQueryValueA(data(), path, &value, &length)) return std::nullopt;
        const auto* text = static_cast<const std::uint8_t*>(value);
        EXPECT_TRUE(text >= data() && text + length <= data() + m_size) << path;
        EXPECT_GT(length, 0u) << path;
        EXPECT_EQ(text[length - 1], 0) << path;
        return std::string(reinterpret_cast<const char*>(text), length - 1);
    }

private:
    TempFile m_file;
    std::uint32_t m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_block;
    bool m_loaded = false;
};

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// One string table and its matching translation. The table's key writes the language first, 0804
// and then 03a8, while the translation number holds the language in its low half, hence
// 0x03A80804.
Bytes ChineseBlock(std::vector<VersionEntry> strings) {
    return Block(FixedInfoRoot(SampleFixedInfo(),
                               {StringFileInfo({StringTable(u"080403a8", std::move(strings))}),
                                VarFileInfo({0x03A80804})}));
}

TEST(VerQueryValueTest, FindsPathsWithoutRegardToCase) {
    const LoadedBlock block(ChineseBlock({TextEntry(u"OriginalFilename", u"wardlyn")}));
    ASSERT_TRUE(block.loaded());
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    // Doubled and trailing backslashes are skipped. A name one letter short or one letter long
    // finds nothing, so names are matched whole and not by prefix. Another table's key or a
    // left-out level fails too.
    const Case cases[] = {
        {"\\StringFileInfo\\080403a8\\OriginalFilename", "wardlyn"},
        {"\\STRINGFILEINFO\\080403A8\\ORIGINALFILENAME", "wardlyn"},
        {"\\stringfileinfo\\080403A8\\originalfilename", "wardlyn"},
        {"\\\\StringFileInfo\\080403a8\\\\OriginalFilename\\", "wardlyn"},
        {"\\StringFileInfo\\080403a8\\OriginalFilenam", std::nullopt},
        {"\\StringFileInfo\\080403a8\\OriginalFilenames", std::nullopt},
        {"\\StringFileInfo\\040904B0\\OriginalFilename", std::nullopt},
        {"\\OriginalFilename", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(block.Text(c.path), c.expected) << c.path;
}

TEST(VerQueryValueTest, RootIsTheFixedInfoAndTranslationIsBinary) {
    const LoadedBlock block(ChineseBlock({}));
    ASSERT_TRUE(block.loaded());
    // A lone backslash and an empty path both mean the root.
    for (const char* root : {"\\", ""}) {
        void* value = nullptr;
        unsigned length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), root, &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        // The signature 0xFEEF04BD is stored as BD 04 EF FE; its first and last bytes are enough
        // to show where the value starts and in which order it lies.
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        EXPECT_EQ(bytes[0], 0xBD);  // dwSignature, little-endian
        EXPECT_EQ(bytes[3], 0xFE);
    }
    void* value = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    const auto* entry = static_cast<const std::uint8_t*>(value);
    // 0x03A80804 in little-endian order. The value is returned as it is, with no conversion to
    // text and no closing zero, so one entry is exactly 4 bytes.
    EXPECT_EQ(Bytes(entry, entry + 4), (Bytes{0x04, 0x08, 0xA8, 0x03}));
}

// Every text comes back as its own UTF-8 copy inside the block. The block is
// packed with texts of the widest UTF-8 forms behind the shortest nodes, so
// copies that overlapped would show here.
TEST(VerQueryValueTest, TextsComeBackAsUtf8InsideTheBlock) {
    struct Case {
        std::u16string key;
        const char* path;
        std::u16string text;
        std::string utf8;
    };
    // In the pair, D83D gives 0x3D << 10 and DD12 gives 0x112; with 0x10000 added that is U+1F512,
    // four bytes in UTF-8. Half a pair on its own becomes U+FFFD, the bytes EF BF BD, and the text
    // around it is kept.
    const Case cases[] = {
        {u"a", "a", u"plain", "plain"},
        {u"b", "b", u"版权所有", "版权所有"},
        {u"c", "c", u"\xD83D\xDD12 key", "\xF0\x9F\x94\x92 key"},  // a surrogate pair
        {u"d", "d", u"lone \xD800 high", "lone \xEF\xBF\xBD high"},
        {u"e", "e", u"\xDC00", "\xEF\xBF\xBD"},
        {u"f", "f", u"", ""},
        {u"g", "g", std::u16string(25, u'中'), Repeated("中", 25)},
        {u"h", "h", u"é", "é"},
    };
    std::vector<VersionEntry> strings;
    for (const Case& c : cases) {
        // Each of these characters takes 2 bytes in UTF-16 and 3 in UTF-8, so the text grows from
        // 6 bytes to 9 before its closing zero. Room reckoned from the UTF-16 size would be too
        // small.
        strings.push_back(TextEntry(u"", u"耀耀耀"));  // unreachable, but converted too
        strings.push_back(TextEntry(c.key, c.text));
    }
    const LoadedBlock block(ChineseBlock(strings));
    ASSERT_TRUE(block.loaded());
    for (const Case& c : cases) {
        const std::string path = std::string("\\StringFileInfo\\080403a8\\") + c.path;
        EXPECT_EQ(block.Text(path.c_str()), c.utf8) << path;
    }
}

TEST(VerQueryValueTest, TextStopsAtItsFirstZero) {
    // The explicit length of 7 keeps the inner zero and "two" in the entry; without it the string
    // would already end at "one" here and the test would prove nothing.
    const LoadedBlock block(ChineseBlock({TextEntry(u"a", std::u16string(u"one\0two", 7))}));
    EXPECT_EQ(block.Text("\\StringFileInfo\\080403a8\\a"), "one");
}

TEST(VerQueryValueTest, RefusesMissingArguments) {
    const LoadedBlock block(ChineseBlock({}));
    void* value = nullptr;
    unsigned length = 0;
    // Each call leaves out one argument and keeps the others valid, so a refusal can only come
    // from the missing one.
    EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));
    EXPECT_FALSE(VerQueryValueA(block.data(), nullptr, &value, &length));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", nullptr, &length));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", &value, nullptr));
}

TEST(VerQueryFirstChildKeyTest, NamesTheFirstChild) {
    const LoadedBlock block(ChineseBlock({TextEntry(u"Comments", u"x")}));
    EXPECT_EQ(VerQueryFirstChildKey(block.data(), "\\StringFileInfo"), "080403a8");
    // StringFileInfo because ChineseBlock puts it before VarFileInfo. A string entry has no
    // children and an unknown path has no node; both give nullopt.
    EXPECT_EQ(VerQueryFirstChildKey(block.data(), "\\"), "StringFileInfo");
    EXPECT_EQ(VerQueryFirstChildKey(block.data(), "\\StringFileInfo\\080403a8\\Comments"),
              std::nullopt);
    EXPECT_EQ(VerQueryFirstChildKey(block.data(), "\\NoSuchBlock"), std::nullopt);
}

TEST(GetFileVersionInfoTest, NeedsTheSizeItAskedFor) {
    const Bytes raw = ChineseBlock({TextEntry(u"FileVersion", u"版权所有版权所有")});
    const TempFile file(ElfWithSection(raw).bytes);
    const std::uint32_t size = GetFileVersionInfoSizeA(file.path(), nullptr);
    ASSERT_GE(size, raw.size());

    // The 8 extra bytes are a guard behind the announced size. The 0x5A filling shows both a write
    // past the end and a write by a refused call.
    std::vector<std::uint8_t> block(size + 8, 0x5A);
    EXPECT_FALSE(GetFileVersionInfoA(file.path(), 0, size - 1, block.data()));
    EXPECT_EQ(block[0], 0x5A) << "a refused block is left alone";
    EXPECT_FALSE(GetFileVersionInfoA(file.path(), 0, size, nullptr));

    ASSERT_TRUE(GetFileVersionInfoA(file.path(), 0, size, block.data()));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), block.begin())) << "the raw block comes first";
    EXPECT_EQ(block[size], 0x5A) << "nothing is written past the size";
}

TEST(UserLanguageTest, MapsLocaleNamesToLanguageIds) {
    struct Case {
        const char* locale;
        std::uint16_t langId;
    };
    // The low ten bits are the language and the bits above them the region: 0x0407 and 0x0C07 are
    // both German (7), with regions 1 and 3. Encoding and modifier after the name do not count.
    // "C", "POSIX" and an empty name give US English, whereas an unknown or missing language gives
    // 0.
    const Case cases[] = {
        {"zh_CN.UTF-8", 0x0804},
        {"zh_CN.GB18030", 0x0804},
        {"zh_TW.UTF-8", 0x0404},
        {"zh_HK.big5hkscs", 0x0C04},
        {"zh_SG", 0x1004},
        {"zh", 0x0804},
        {"zh_XX.UTF-8", 0x0804},  // a region we don't know: the language's default
        {"en_US.UTF-8", 0x0409},
        {"en_GB", 0x0809},
        {"en_IN.UTF-8", 0x0409},
        {"de_DE.UTF-8", 0x0407},
        {"de_DE@euro", 0x0407},
        {"de_AT.UTF-8", 0x0C07},
        {"fr_CA.UTF-8", 0x0C0C},
        {"ja_JP.eucJP", 0x0411},
        {"ru_RU.KOI8-R", 0x0419},
        {"C", 0x0409},
        {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"xx_YY.UTF-8", 0x0000},
        {"_CN", 0x0000},
    };
    for (const Case& c : cases) EXPECT_EQ(LangIdFromLocaleName(c.locale), c.langId) << c.locale;
}

TEST(UserLanguageTest, LcAllBeatsLcMessagesBeatsLang) {
    // Restores a variable when the test leaves, so later tests see the environment they started
    // with. The value is copied because setenv may invalidate what getenv returned. An empty old
    // means the variable was unset, which differs from set but empty.
    struct SavedVariable {
        explicit SavedVariable(const char* variable) : name(variable) {
            if (const char* value = std::getenv(variable)) old = value;
        }
        ~SavedVariable() {
            if (old) {
                ::setenv(name, old->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        const char* name;
        std::optional<std::string> old;
    };
    // Has to come before the loop below, which overwrites all three.
    const SavedVariable all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", 0x0407},
        {"", "zh_TW.UTF-8", "zh_CN.UTF-8", 0x0404},  // empty counts as unset
        {nullptr, nullptr, "zh_CN.UTF-8", 0x0804},
        {nullptr, nullptr, nullptr, 0x0409},
    };
    for (const Case& c : cases) {
        // All three are set or removed for each case, so nothing carries over from the case
        // before.
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_MESSAGES", c.lcMessages},
              std::pair{"LANG", c.lang}}) {
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        // Asked again after each change: an answer remembered from the first case would fail the
        // second.
        EXPECT_EQ(GetUserDefaultLangID(), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace wardlyn
