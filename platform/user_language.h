#pragma once

// The Windows language identifier (LANGID) that stands for a POSIX locale
// name such as "zh_CN.UTF-8" or "de_DE@euro". The low byte is the primary
// language, which version readers fall back to, so a language we know without
// its region still maps to the right primary byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace wardlyn {

inline constexpr std::uint16_t LANGID_NEUTRAL = 0x0000;
inline constexpr std::uint16_t LANGID_ENGLISH_US = 0x0409;

// "C", "POSIX" and an empty name are the untranslated program, whose texts
// are English: 0x0409. A language not in our table is neutral (0x0000), which
// says "no preference" to a reader choosing among translations.
std::uint16_t LangIdFromLocaleName(std::string_view locale);

// The locale name that decides the language of messages, taken from the
// environment as setlocale(LC_MESSAGES, "") would: LC_ALL, else LC_MESSAGES,
// else LANG; the first that is set and not empty.
std::string MessagesLocaleName();

}  // namespace wardlyn
