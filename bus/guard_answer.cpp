#include "bus/guard_answer.h"

#include <array>
#include <utility>

namespace wardlyn::bus {

namespace {

// The standard names where the bus has one, our own otherwise.
constexpr std::array<std::pair<GuardRefusal, const char*>, 11> kErrorNames{{
    {GuardRefusal::NoGateway, "example.tarnbrook.Wardlyn.Error.NoGateway"},
    {GuardRefusal::WriteFailed, "example.tarnbrook.Wardlyn.Error.WriteFailed"},
    {GuardRefusal::InvalidArgs, "org.freedesktop.DBus.Error.InvalidArgs"},
    {GuardRefusal::LimitsExceeded, "org.freedesktop.DBus.Error.LimitsExceeded"},
    {GuardRefusal::NotAuthorised, "org.freedesktop.DBus.Error.AccessDenied"},
    {GuardRefusal::AuthenticationNeeded,
     "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"},
    {GuardRefusal::Dismissed, "example.tarnbrook.Wardlyn.Error.Dismissed"},
    {GuardRefusal::PolkitMissing, "example.tarnbrook.Wardlyn.Error.PolkitMissing"},
    {GuardRefusal::PolkitUnanswered, "example.tarnbrook.Wardlyn.Error.PolkitUnanswered"},
    {GuardRefusal::ServiceGone, "org.freedesktop.DBus.Error.NoReply"},
    {GuardRefusal::Failed, "example.tarnbrook.Wardlyn.Error.Failed"},
}};

}  // namespace

const char* ErrorNameOf(GuardRefusal refusal) {
    for (const auto& [known, name] : kErrorNames) {
        if (known == refusal) return name;
    }
    return "example.tarnbrook.Wardlyn.Error.Failed";
}

GuardRefusal RefusalOfErrorName(std::string_view name) {
    for (const auto& [known, knownName] : kErrorNames) {
        if (name == knownName) return known;
    }
    // The bus's own words for a service that is not there to answer.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.Disconnected" ||
        name == "org.freedesktop.DBus.Error.Timeout") {
        return GuardRefusal::ServiceGone;
    }
    return GuardRefusal::Failed;
}

GuardAnswer AnswerOf(const Result<void>& done) {
    if (done) return {};
    const Error& error = done.error();
    const auto refusal = [&] {
        switch (error.kind) {
            case ErrorKind::PermissionDenied:
            case ErrorKind::System:
                return GuardRefusal::WriteFailed;
            case ErrorKind::NoRoute:
                return GuardRefusal::NoGateway;
            case ErrorKind::InvalidArgument:
                return GuardRefusal::InvalidArgs;
            default:
                return GuardRefusal::Failed;
        }
    }();
    return {refusal, error.Describe()};
}

}  // namespace wardlyn::bus
