#include "arp/protect_result.h"

namespace wardlyn {

const char* OutcomeName(const ProtectResult& result) {
    return std::visit(Overloaded{
                          [](const outcome::Bound&) { return "bound"; },
                          [](const outcome::Contested&) { return "contested"; },
                          [](const outcome::NoAnswer&) { return "no answer"; },
                          [](const outcome::NoGateway&) { return "no gateway"; },
                          [](const outcome::WriteFailed&) { return "write failed"; },
                          [](const outcome::OtherMac&) { return "another MAC answered"; },
                      },
                      result);
}

std::optional<Error> FailureOf(const ProtectResult& result) {
    using Failure = std::optional<Error>;
    return std::visit(Overloaded{
                          [](const outcome::NoAnswer& failed) { return Failure(failed.error); },
                          [](const outcome::NoGateway& failed) { return failed.error; },
                          [](const outcome::WriteFailed& failed) { return Failure(failed.error); },
                          [](const outcome::Bound&) { return Failure(); },
                          [](const outcome::Contested&) { return Failure(); },
                          [](const outcome::OtherMac&) { return Failure(); },
                      },
                      result);
}

const std::vector<MacAddress>& ContendersOf(const ProtectResult& result) {
    static const std::vector<MacAddress> kNone;
    if (const auto* contested = std::get_if<outcome::Contested>(&result)) {
        return contested->contenders;
    }
    if (const auto* bound = std::get_if<outcome::Bound>(&result)) return bound->settled;
    return kNone;
}

}  // namespace wardlyn
