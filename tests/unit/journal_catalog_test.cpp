// What an administrator reads about each journal entry the service writes:
// the catalog that journalctl -x shows, and the man page's table. Both are
// read against the code's own table of kinds, so a new kind without its
// words fails here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <map>
#include <sstream>
#include <string>

#include "app/protection_events.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using wardlyn::testing::ReadFile;

// The catalog's entries by MESSAGE_ID: each "-- ID" line opens one, which
// runs to the next. Comment lines are the format's own and belong to none.
std::map<std::string, std::string> CatalogEntries(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    std::string line;
    std::string* entry = nullptr;
    while (std::getline(lines, line)) {
        if (line.starts_with("#")) continue;
        if (line.starts_with("-- ")) {
            entry = &entries[line.substr(3)];
            continue;
        }
        if (entry != nullptr) *entry += line + "\n";
    }
    return entries;
}

const char* PriorityName(int priority) {
    switch (priority) {
        case LOG_ERR:
            return "err";
        case LOG_WARNING:
            return "warning";
        case LOG_NOTICE:
            return "notice";
        case LOG_INFO:
            return "info";
        default:
            return "?";
    }
}

TEST(JournalCatalogTest, EveryMessageIdTheServiceWritesIsExplained) {
    const auto entries = CatalogEntries(ReadFile(WARDLYN_SOURCE_DIR "/packaging/wardlyn.catalog"));
    for (const ProtectionEventEntry& kind : kProtectionEvents) {
        const auto entry = entries.find(kind.messageId);
        ASSERT_NE(entry, entries.end()) << kind.name << " has no catalog entry";
        // What happened (the subject), who defines it, and what to do (a body).
        EXPECT_TRUE(entry->second.starts_with("Subject: ")) << kind.name;
        EXPECT_THAT(entry->second, HasSubstr("Defined-By: wardlyn\n")) << kind.name;
        EXPECT_THAT(entry->second, HasSubstr("\n\n")) << kind.name << ": no explanation";
    }
    EXPECT_EQ(entries.size(), std::size(kProtectionEvents)) << "an entry for no kind of event";
}

TEST(JournalCatalogTest, ManPageListsEachIdWithItsPriority) {
    const std::string page = ReadFile(WARDLYN_SOURCE_DIR "/docs/wardlyn.1.scd");
    for (const ProtectionEventEntry& kind : kProtectionEvents) {
        // One item of the list: "*ID* (name, priority)" and its explanation.
        const std::string row = std::string("*") + kind.messageId + "* (" + kind.name + ", " +
                                PriorityName(kind.priority) + ")\n\t";
        EXPECT_THAT(page, HasSubstr(row)) << kind.name;
    }
}

}  // namespace
}  // namespace wardlyn
