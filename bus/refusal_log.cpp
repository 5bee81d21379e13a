#include "bus/refusal_log.h"

namespace wardlyn::bus {

const char* Describe(RefusalKind kind) {
    switch (kind) {
        case RefusalKind::NotAuthorised:
            return "not authorised";
        case RefusalKind::AuthenticationNeeded:
            return "not authorised: authentication is needed";
        case RefusalKind::PolkitUnanswered:
            return "polkit did not answer";
        case RefusalKind::PolkitUnreadable:
            return "polkit's answer cannot be read";
        case RefusalKind::LimitsExceeded:
            return "too many calls waiting for authorisation";
        case RefusalKind::CallerUnknown:
            return "the caller is unknown to the bus";
        case RefusalKind::Dismissed:
            return "not authorised: the password dialog was dismissed";
        case RefusalKind::PolkitMissing:
            return "polkit is not on the system bus";
    }
    return "refused";
}

GuardRefusal RefusalOf(RefusalKind kind) {
    switch (kind) {
        case RefusalKind::NotAuthorised:
        case RefusalKind::CallerUnknown:
            return GuardRefusal::NotAuthorised;
        case RefusalKind::AuthenticationNeeded:
            return GuardRefusal::AuthenticationNeeded;
        case RefusalKind::PolkitUnanswered:
        case RefusalKind::PolkitUnreadable:
            return GuardRefusal::PolkitUnanswered;
        case RefusalKind::LimitsExceeded:
            return GuardRefusal::LimitsExceeded;
        case RefusalKind::Dismissed:
            return GuardRefusal::Dismissed;
        case RefusalKind::PolkitMissing:
            return GuardRefusal::PolkitMissing;
    }
    return GuardRefusal::Failed;
}

const char* ErrorNameOf(RefusalKind kind) {
    return ErrorNameOf(RefusalOf(kind));
}

std::optional<std::string> RefusalLog::LineFor(std::optional<uid_t> uid, const std::string& method,
                                               RefusalKind kind, const std::string& sender,
                                               const std::string& detail, Clock::time_point now) {
    const std::string user = uid ? std::to_string(*uid) : "?";
    const std::string key = user + " " + method + " " + std::to_string(static_cast<int>(kind));
    if (!m_limiter.Allow(key, now)) return std::nullopt;
    std::string line = "Refused " + method + " from " + (sender.empty() ? "?" : sender) + " (uid " +
                       user + "): " + Describe(kind);
    if (!detail.empty()) line += ": " + detail;
    return line;
}

}  // namespace wardlyn::bus
