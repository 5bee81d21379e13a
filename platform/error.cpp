#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace wardlyn {

std::string Error::Describe() const {
    std::string text = context;
    if (errnum != 0) {
        text += ": ";
        text += std::strerror(errnum);
    } else if (kind == ErrorKind::NoAnswer) {
        text += ": no answer";
    }
    return text;
}

Error Error::FromErrno(int errnum, std::string context) {
    ErrorKind kind = ErrorKind::System;
    switch (errnum) {
        case EPERM:
        case EACCES:
            kind = ErrorKind::PermissionDenied;
            break;
        case EINVAL:
            kind = ErrorKind::InvalidArgument;
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENODEV:
            kind = ErrorKind::NoRoute;
            break;
        default:
            break;
    }
    return Error{kind, errnum, std::move(context)};
}

}  // namespace wardlyn
