/*
 * Turns an errno value plus the name of the failed call into an IpHelperError, and that error into
 * one line of text.
 */
#include "arp/ip_helper_error.h"

#include <cerrno>
#include <cstring>

namespace wardlyn {

std::string IpHelperError::Describe() const {
    std::string text = context;
    if (errnum != 0) {
        text += ": ";
        text += std::strerror(errnum);
    } else if (kind == IpHelperErrorKind::NoAnswer) {
        // Reached only with errnum 0, so the context "SendARP" reads "SendARP: no answer".
        text += ": no answer";
    }
    return text;
}

IpHelperError IpHelperError::FromErrno(int errnum, std::string context) {
    IpHelperErrorKind kind = IpHelperErrorKind::System;
    switch (errnum) {
        case EPERM:
        case EACCES:
            kind = IpHelperErrorKind::PermissionDenied;
            break;
        case EINVAL:
            kind = IpHelperErrorKind::InvalidArgument;
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENODEV:
            kind = IpHelperErrorKind::NoRoute;
            break;
        // Anything unlisted, errnum 0 included, stays System; with 0, Describe gives the bare
        // context.
        default:
            break;
    }
    return IpHelperError{kind, errnum, std::move(context)};
}

}  // namespace wardlyn
