#pragma once

// One HTTP(S) GET whose body goes to a local file, over libcurl's easy
// interface. The update dialog fetches the new executable with it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace wardlyn {

struct DownloadOptions {
    std::chrono::milliseconds connectTimeout{15'000};
    // A transfer slower than lowSpeedBytesPerSecond for stallTime is given up:
    // a server that sends a few bytes a second would otherwise hold the
    // update, with the gateway unbound, for as long as it likes. 1 KiB/s is
    // far below any working link, and 20 s rides out a short stall.
    std::uint32_t lowSpeedBytesPerSecond = 1024;
    std::chrono::seconds stallTime{20};
    // The whole transfer; zero means no limit. The program is a few MB:
    // three minutes take 5 MB at 28 KiB/s, and three attempts end within ten.
    std::chrono::seconds totalTimeout{180};
    // Far above the program's size: only a hostile or broken server gets near it.
    std::uint64_t maxBytes = std::uint64_t{256} << 20;
    std::uint32_t maxRedirects = 5;
    // libcurl's receive buffer; its maximum, so loopback and LAN transfers are not
    // held back by small reads and writes.
    std::size_t bufferSize = std::size_t{512} << 10;
};

// A finished download.
struct Downloaded {
    long httpStatus = 0;      // the last response's status
    std::uint64_t bytes = 0;  // body bytes written to the file
};

// Fetches url into localPath. On success the file holds exactly the body.
// On any failure the file is removed if this call created or truncated it,
// so a failed download never looks like a finished one; a path that could
// not be opened is left alone. The file is opened without following a link
// at the last component, and a new one gets mode 0600.
//
// A failure's kind says why: Unsupported (malformed, or a scheme other than
// http and https, redirects too), Unreachable (the host's name did not
// resolve, or it refused the connection), TimedOut (no connection in time,
// or the transfer stalled), Refused (the final answer's status was not 2xx),
// TooLarge (the body is over the size limit), Incomplete (cut short, too
// many redirects, TLS, ...); the local file's failures carry their errno.
// Once an answer arrived, the context starts with its status: "HTTP status
// 404", "HTTP status 200: Operation timed out ...".
Result<Downloaded> Download(const std::string& url, const std::string& localPath,
                            const DownloadOptions& options = {});

// 1 when the whole body of a 2xx answer is in localPath, 0 otherwise.
int DownloadFile(const char* url, const char* localPath);

}  // namespace wardlyn
