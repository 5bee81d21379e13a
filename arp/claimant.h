#pragma once

// What a MAC that claims the gateway did, as bit flags: what the person who
// settles a conflict or a contest is shown beside each MAC.

#include <cstdint>
#include <string>
#include <vector>

#include "arp/ip_types.h"

namespace wardlyn {

enum class Evidence : std::uint32_t {  // bit flags
    Pinned = 1 << 0,                   // holds the pin now
    Declared = 1 << 1,
    Trusted = 1 << 2,
    Corroborated = 1 << 3,
    Remembered = 1 << 4,     // a tentative record
    AnswersProbes = 1 << 5,  // answered the program's own probes lately
    Silent = 1 << 6,         // stopped answering the program's probes
    Announced = 1 << 7,      // claimed the address unasked (gratuitous ARP, unsolicited reply)
    AnsweredAlone = 1 << 8,
    AnsweredWithOthers = 1 << 9,
};

constexpr std::uint32_t operator|(Evidence a, Evidence b) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, Evidence b) {
    return a | static_cast<std::uint32_t>(b);
}
constexpr bool Has(std::uint32_t evidence, Evidence flag) {
    return (evidence & static_cast<std::uint32_t>(flag)) != 0;
}

struct ClaimantFacts {
    MacAddress mac{};
    std::uint32_t evidence = 0;

    bool operator==(const ClaimantFacts&) const = default;
};

// "pinned", "declared", "trusted", "corroborated", "remembered",
// "answers-probes", "silent", "announced", "answered-alone",
// "answered-with-others", in that order; bits without a name are left out.
std::vector<std::string> EvidenceTokens(std::uint32_t evidence);

}  // namespace wardlyn
