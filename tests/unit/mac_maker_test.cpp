// The maker of a MAC from the IEEE registry's text: found by its first three
// bytes, nothing for a missing or hostile file, nothing for a MAC that
// software made up.

#include "platform/mac_maker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using Mac = std::array<std::uint8_t, 6>;

const std::string kFixture = WARDLYN_OUI_FIXTURE;

struct MakerCase {
    const char* name;
    Mac mac;
    const char* maker;
};

TEST(MacMakerTest, NamesTheOrganisationOfTheFirstThreeBytes) {
    MakerRegistry registry(kFixture);
    const MakerCase cases[] = {
        {"first entry", {0x00, 0x1B, 0x21, 0x12, 0x34, 0x56}, "Intel Corporate"},
        {"lower bytes do not matter", {0x00, 0x1B, 0x21, 0xFF, 0xFF, 0xFF}, "Intel Corporate"},
        {"comma in the name", {0x00, 0x00, 0x5E, 0x00, 0x02, 0x01}, "ICANN, IANA Department"},
        {"trailing dot kept", {0x3C, 0x5A, 0xB4, 0x01, 0x02, 0x03}, "Google, Inc."},
        {"UTF-8 kept whole", {0xF4, 0xF5, 0xD8, 0x00, 0x00, 0x01}, "Netgear Ümlaut Ärger"},
        {"not in the registry", {0x00, 0x1B, 0x22, 0x00, 0x00, 0x01}, ""},
        // The registry's private entries say nothing of who made the card.
        {"a registry's own word", {0xAC, 0xDE, 0x48, 0x00, 0x11, 0x22}, "Private"},
        // Bit 0x02 of the first byte: made up by software, whatever the file says.
        {"locally administered, listed", {0x02, 0x99, 0x00, 0x00, 0x00, 0x66}, ""},
        {"locally administered", {0x02, 0x00, 0x5E, 0x00, 0x02, 0x01}, ""},
        {"locally administered, other bits", {0xFE, 0x1B, 0x21, 0x00, 0x00, 0x01}, ""},
    };
    for (const MakerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry.MakerOf(c.mac), c.maker);
        // The cached answer is the same.
        EXPECT_EQ(registry.MakerOf(c.mac), c.maker);
    }
}

TEST(MacMakerTest, LocallyAdministeredBit) {
    EXPECT_TRUE(IsLocallyAdministered({0x02, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(IsLocallyAdministered({0x0E, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(IsLocallyAdministered({0x00, 0x1B, 0x21, 0, 0, 0}));
    EXPECT_FALSE(IsLocallyAdministered({0x01, 0, 0x5E, 0, 0, 1}));  // multicast, not local
}

TEST(MacMakerTest, MissingOrUnreadableRegistryNamesNobody) {
    const testing::TempFolder folder("wardlyn-oui");
    ASSERT_FALSE(folder.Path().empty());
    const Mac intel{0x00, 0x1B, 0x21, 0x12, 0x34, 0x56};
    EXPECT_EQ(MakerRegistry((folder.Path() / "missing.txt").string()).MakerOf(intel), "");
    // A folder in its place, and a link to the real one: not read.
    EXPECT_EQ(MakerRegistry(folder.Path().string()).MakerOf(intel), "");
    std::filesystem::create_symlink(kFixture, folder.Path() / "link.txt");
    EXPECT_EQ(MakerRegistry((folder.Path() / "link.txt").string()).MakerOf(intel), "");
}

std::string Written(const testing::TempFolder& folder, const std::string& text) {
    const std::filesystem::path path = folder.Path() / "oui.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
}

struct FileCase {
    const char* name;
    std::string text;
    const char* maker;  // of 00-1B-21
};

TEST(MacMakerTest, HostileOrOddFilesGiveAtMostACleanShortName) {
    const testing::TempFolder folder("wardlyn-oui");
    ASSERT_FALSE(folder.Path().empty());
    const std::string longName(300, 'x');
    const std::string cutName(MakerRegistry::kMaxMakerBytes, 'x');
    const FileCase cases[] = {
        {"empty", "", ""},
        {"last line without a newline", "00-1B-21   (hex)\t\tIntel Corporate", "Intel Corporate"},
        {"lower-case hex", "00-1b-21   (hex)\tIntel Corporate\n", "Intel Corporate"},
        {"base 16 lines are not the entry", "001B21     (base 16)\t\tIntel Corporate\n", ""},
        {"control characters dropped", "00-1B-21   (hex)\t\tEvil\x1b[31m Corp\x07\n",
         "Evil[31m Corp"},
        {"a long name is cut", "00-1B-21   (hex)\t\t" + longName + "\n", cutName.c_str()},
        {"cut before a split character", "00-1B-21   (hex)\t\t" + std::string(95, 'y') + "Ü\n",
         nullptr},
        // A line longer than any entry is skipped whole: its tail is no entry.
        {"overlong line hides its tail",
         std::string(600, 'z') + "00-1B-21   (hex)\t\tHidden\n00-1B-21   (hex)\t\tShown\n",
         "Shown"},
        {"not a prefix", "00-1B-2G   (hex)\t\tBad\n", ""},
        {"first of two wins", "00-1B-21 (hex) One\n00-1B-21 (hex) Two\n", "One"},
    };
    const Mac intel{0x00, 0x1B, 0x21, 0x12, 0x34, 0x56};
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string maker = MakerRegistry(Written(folder, c.text)).MakerOf(intel);
        if (c.maker != nullptr) {
            EXPECT_EQ(maker, c.maker);
        } else {
            EXPECT_EQ(maker, std::string(95, 'y'));
        }
        EXPECT_LE(maker.size(), MakerRegistry::kMaxMakerBytes);
    }
}

// Cached per prefix: a file that changes later is not read again for a
// prefix already asked about, and the cache stays bounded.
TEST(MacMakerTest, ReadsOncePerPrefix) {
    const testing::TempFolder folder("wardlyn-oui");
    ASSERT_FALSE(folder.Path().empty());
    const std::string path = Written(folder, "00-1B-21   (hex)\t\tIntel Corporate\n");
    MakerRegistry registry(path);
    const Mac intel{0x00, 0x1B, 0x21, 0x12, 0x34, 0x56};
    EXPECT_EQ(registry.MakerOf(intel), "Intel Corporate");
    (void)Written(folder, "00-1B-21   (hex)\t\tSomeone Else\n");
    EXPECT_EQ(registry.MakerOf(intel), "Intel Corporate");
    // Filling the cache with other prefixes starts it again.
    for (std::uint32_t i = 0; i < MakerRegistry::kCachedPrefixes; ++i) {
        (void)registry.MakerOf({0x00, 0x10, static_cast<std::uint8_t>(i), 0, 0, 0});
    }
    EXPECT_EQ(registry.MakerOf(intel), "Someone Else");
}

}  // namespace
}  // namespace wardlyn
