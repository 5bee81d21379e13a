#pragma once

// How an attempt to pin the gateway ended, one case each with what that case
// knows, and where a pinned MAC came from.

#include <optional>
#include <variant>
#include <vector>

#include "arp/ip_types.h"
#include "platform/error.h"

namespace wardlyn {

// Where a pinned MAC came from.
enum class PinSource {
    Answer,      // it answered alone
    Declared,    // the administrator declared it; nobody was asked
    Remembered,  // it answered alone on an earlier run and settled a contest
    Trusted,     // a person chose it: nobody was asked
    // An administrator's own permanent entry for the gateway was found: it
    // stays as it is, is defended, and is left in place at the end.
    Administrator,
};

// How an attempt to pin the gateway ended: one case each, with what that
// case knows. Callers take them apart with std::visit and Overloaded, so a
// case that a caller forgets does not compile.
namespace outcome {

// A MAC is pinned.
struct Bound {
    PinSource source = PinSource::Answer;
    // Every MAC that claimed the gateway when what is known settled a
    // contest; empty when the MAC answered alone or nobody was asked.
    std::vector<MacAddress> settled;
};
// Several MACs claim the gateway: nothing new is pinned.
struct Contested {
    std::vector<MacAddress> contenders;
    bool pinKept = false;  // the earlier pin of one of the contenders stays
};
// Nobody answered, or the request could not be sent.
struct NoAnswer {
    Error error;
};
// No default gateway to protect; why, when the route's lookup failed.
struct NoGateway {
    std::optional<Error> error;
};
// Resolved, but the kernel refused the entry twice.
struct WriteFailed {
    Error error;
};
// A lone MAC other than the known pin answered: nothing written.
struct OtherMac {
    MacAddress mac{};
};

}  // namespace outcome

using ProtectResult = std::variant<outcome::Bound, outcome::Contested, outcome::NoAnswer,
                                   outcome::NoGateway, outcome::WriteFailed, outcome::OtherMac>;

// A visitor of one lambda per case.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// GCC deduces the cases from the lambdas by itself; clang before 17 needs the guide.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

inline bool IsBound(const ProtectResult& result) {
    return std::holds_alternative<outcome::Bound>(result);
}
// A short English name of an outcome for log lines: "bound", "contested"...
const char* OutcomeName(const ProtectResult& result);
// Why it did not bind, when a failure says so.
std::optional<Error> FailureOf(const ProtectResult& result);
// The MACs that claimed the gateway together: of an open contest, or of
// one that what is known settled. Empty otherwise.
const std::vector<MacAddress>& ContendersOf(const ProtectResult& result);

}  // namespace wardlyn
