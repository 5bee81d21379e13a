/*
 * Reads the messages locale from the environment and maps a locale name to a LANGID through a
 * fixed table. The name is cut down to language and territory, and an exact row wins over the
 * language's default row.
 */
#include "platform/user_language.h"

#include <cstdlib>

namespace wardlyn {
namespace {

struct LanguageEntry {
    std::string_view language;   // ISO 639 code
    std::string_view territory;  // ISO 3166 code; empty for the language's default
    std::uint16_t langId;
};

// A region we don't list falls back to the language's default row, which
// shares its primary byte.
constexpr LanguageEntry kLanguages[] = {
    {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404}, {"zh", "", 0x0804},   {"en", "US", 0x0409}, {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"en", "", 0x0409},   {"de", "AT", 0x0C07},
    {"de", "CH", 0x0807}, {"de", "", 0x0407},   {"fr", "CA", 0x0C0C}, {"fr", "BE", 0x080C},
    {"fr", "CH", 0x100C}, {"fr", "", 0x040C},   {"es", "MX", 0x080A}, {"es", "", 0x0C0A},
    {"pt", "BR", 0x0416}, {"pt", "", 0x0816},   {"it", "", 0x0410},   {"ja", "", 0x0411},
    {"ko", "", 0x0412},   {"ru", "", 0x0419},   {"nl", "", 0x0413},   {"pl", "", 0x0415},
};

}  // namespace

std::uint16_t LangIdFromLocaleName(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" counts as "C" and gives 0x0409.
    if (locale.empty() || locale == "C" || locale == "POSIX") return LANGID_ENGLISH_US;
    const std::size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view{} : locale.substr(underscore + 1);

    // Rows may stand in any order, as a default is only remembered until the scan ends. "de_LU"
    // matches no territory and gets the "de" default, 0x0407; "sv_SE" has no row and gives
    // LANGID_NEUTRAL. Plain "de" equals the empty territory and returns from the loop.
    const LanguageEntry* fallback = nullptr;
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.language != language) continue;
        if (entry.territory == territory) return entry.langId;
        if (entry.territory.empty()) fallback = &entry;
    }
    return fallback != nullptr ? fallback->langId : LANGID_NEUTRAL;
}

std::string MessagesLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // With LC_ALL empty, LC_MESSAGES unset and LANG "de_DE.UTF-8", LANG decides.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace wardlyn
