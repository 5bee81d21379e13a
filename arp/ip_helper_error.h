#pragma once

#include <expected>
#include <string>

namespace wardlyn {

// Why an IP-helper operation failed. Callers tell a missing privilege apart
// from a host that did not answer, since only the first one is the user's to fix.
enum class IpHelperErrorKind {
    PermissionDenied,  // EPERM / EACCES: no CAP_NET_ADMIN or CAP_NET_RAW
    NoAnswer,          // the ARP request went out, nobody answered in time
    NoRoute,           // nothing routes to the address, or no usable interface
    InvalidArgument,
    System,            // any other failure of the kernel or a socket
};

struct IpHelperError {
    IpHelperErrorKind kind = IpHelperErrorKind::System;
    int errnum = 0;       // errno, 0 when there is none
    std::string context;  // the operation that failed: "sendto", "RTM_NEWNEIGH", ...

    // "RTM_NEWNEIGH: Operation not permitted"
    std::string Describe() const;

    static IpHelperError FromErrno(int errnum, std::string context);
};

template <class T>
using IpResult = std::expected<T, IpHelperError>;

}  // namespace wardlyn
