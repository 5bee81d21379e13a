#pragma once

// The one error shape below the application: what kind of failure, the errno
// behind it when there is one, and what was being done ("RTM_NEWNEIGH",
// "open /tmp/x"). Every fallible call returns a Result, which the compiler
// will not let a caller drop unread.

#include <expected>
#include <string>
#include <utility>

// Only an editor's clang gets here (Debian 12's clangd 14, or clangd 16):
// with GCC, libstdc++ offers std::expected.
#if !defined(__cpp_lib_expected)
#include "platform/expected_for_old_clang.h"
#endif

namespace wardlyn {

// Callers branch on the kind, never on the text: a missing privilege is the
// user's to fix, a silent host is the network's.
enum class ErrorKind {
    PermissionDenied,  // EPERM / EACCES: no CAP_NET_ADMIN or CAP_NET_RAW, or a file's mode
    NoAnswer,          // a request went out and nobody answered in time
    NoRoute,           // nothing routes to the address, or no usable interface
    InvalidArgument,   // a value the call cannot take: a malformed key, not a regular file
    System,            // any other failure of the kernel, a socket or a file
    TimedOut,          // an exchange gave up waiting: no connection in time, a stalled transfer
    Unreachable,       // the other end's name did not resolve, or it refused the connection
    Refused,           // the other end or the system said no: an HTTP error status, a packaged file
    NotFound,          // something needed is not there: no public key configured
    TooLarge,          // over a size limit
    Incomplete,        // the data stopped short: a failed read, a transfer cut off or looping
    Malformed,         // not in its format: a signature file missing a line, or bad base64
    Corrupt,           // well-formed, but its own signature fails: a changed trusted comment
    Mismatch,          // not what was signed: a changed file, or another file's signature
    Untrusted,         // signed with another key than the configured one
    Unsupported,       // a URL scheme it does not fetch, or file capabilities it cannot set
};

struct Error {
    ErrorKind kind = ErrorKind::System;
    int errnum = 0;       // errno, 0 when there is none
    std::string context;  // the operation that failed: "sendto", "RTM_NEWNEIGH", ...

    // "RTM_NEWNEIGH: Operation not permitted"
    std::string Describe() const;

    // The kind that errnum stands for.
    static Error FromErrno(int errnum, std::string context);
};

// std::expected that must be looked at. Everything std::expected offers
// works on it; a plain std::expected converts to it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};

// The failure of a Result, for "return Fail(...)".
inline std::unexpected<Error> Fail(Error error) {
    return std::unexpected(std::move(error));
}
inline std::unexpected<Error> Fail(ErrorKind kind, std::string context, int errnum = 0) {
    return std::unexpected(Error{kind, errnum, std::move(context)});
}
inline std::unexpected<Error> FailErrno(int errnum, std::string context) {
    return std::unexpected(Error::FromErrno(errnum, std::move(context)));
}

}  // namespace wardlyn
