#include "update/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"
#include "update/curl_library.h"

namespace wardlyn {
namespace {

constexpr const char* kUserAgent = "YES";
constexpr const char* kProtocols = "http,https";

struct CurlEasyDeleter {
    const CurlLibrary* lib;
    void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    const CurlLibrary* lib;
    void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
        return lower == std::tolower(static_cast<unsigned char>(c));
    });
}

// Checked here as well as by libcurl, because libcurl guesses "http://" for a
// URL without a scheme, and a typo in the update URL should fail loudly.
bool HasHttpScheme(std::string_view url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

bool IsSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

long ResponseStatus(const CurlLibrary& lib, CURL* curl) {
    long status = 0;
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string HttpStatusText(long status) {
    return "HTTP status " + std::to_string(status);
}

Error HttpFailure(long status) {
    return Error{ErrorKind::Refused, 0, HttpStatusText(status)};
}

// The download's target file. Unless Keep() was called, the destructor
// removes the file it opened, so a failed transfer leaves no partial body
// behind for a caller to mistake for a finished one.
class OutputFile {
public:
    explicit OutputFile(std::string path) : m_path(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        m_fd = UniqueFd();
        if (m_opened && !m_kept) ::unlink(m_path.c_str());
    }

    const std::string& Path() const { return m_path; }

    // Nothing, or why the file cannot take the download. No link is
    // followed at the last component, so a planted link cannot redirect the
    // download. Only a regular file will do: a device or a pipe is no place
    // for an executable and must never be removed, and O_NONBLOCK keeps a
    // pipe without a reader from blocking the open.
    Result<void> Open() {
        constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        m_fd = UniqueFd(::open(m_path.c_str(), kFlags, 0600));
        if (!m_fd.Valid()) return FailErrno(errno, "open " + m_path);
        struct stat status {};
        if (::fstat(m_fd.Get(), &status) != 0) return FailErrno(errno, "fstat " + m_path);
        if (!S_ISREG(status.st_mode)) {
            return Fail(ErrorKind::System, m_path + " is not a regular file");
        }
        m_opened = true;
        return {};
    }

    // 0, or the errno of the failing write(2).
    int Write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = RetryOnEintr([&] { return ::write(m_fd.Get(), data, size); });
            if (written < 0) return errno;
            if (written == 0) return EIO;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }

    // 0, or the errno of close(2), which may carry a deferred write error.
    int Close() { return ::close(m_fd.Release()) == 0 ? 0 : errno; }

    void Keep() { m_kept = true; }

private:
    std::string m_path;
    UniqueFd m_fd;
    bool m_opened = false;
    bool m_kept = false;
};

// What the write callback works with and what it reports back.
struct BodySink {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    OutputFile* file = nullptr;
    std::uint64_t maxBytes = 0;
    std::uint64_t written = 0;
    bool statusChecked = false;
    std::optional<Error> stopped;  // why the callback ended the transfer
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto& sink = *static_cast<BodySink*>(userData);
    const std::size_t length = size * count;  // libcurl passes size 1
    if (!sink.statusChecked) {
        // The body of an error page never reaches the file.
        sink.statusChecked = true;
        const long status = ResponseStatus(*sink.lib, sink.curl);
        if (!IsSuccessStatus(status)) {
            sink.stopped = HttpFailure(status);
            return 0;
        }
    }
    // A missing or lying Content-Length gets past CURLOPT_MAXFILESIZE.
    if (length > sink.maxBytes - sink.written) {
        sink.stopped = Error{ErrorKind::TooLarge, 0,
                             "body larger than " + std::to_string(sink.maxBytes) + " bytes"};
        return 0;
    }
    if (const int errnum = sink.file->Write(data, length); errnum != 0) {
        sink.stopped = Error::FromErrno(errnum, "write " + sink.file->Path());
        return 0;
    }
    sink.written += length;
    return length;
}

CurlList RequestHeaders(const CurlLibrary& lib) {
    curl_slist* list = nullptr;
    // "Accept: */*" as the old client sent it; no-cache so that no proxy on
    // the way hands out a stale executable (libcurl itself keeps no cache).
    for (const char* header : {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* longer = lib.slist_append(list, header);
        if (longer == nullptr) {
            lib.slist_free_all(list);
            return CurlList(nullptr, CurlListDeleter{&lib});
        }
        list = longer;
    }
    return CurlList(list, CurlListDeleter{&lib});
}

long ToLong(std::uint64_t value) {
    return static_cast<long>(std::min<std::uint64_t>(value, std::numeric_limits<long>::max()));
}

// Every option is checked: one that this libcurl refuses (the protocol
// lists, say) fails the download instead of running it unrestricted.
CURLcode Configure(const CurlLibrary& lib, CURL* curl, const std::string& url, curl_slist* headers,
                   const DownloadOptions& options, BodySink& sink, char* errorBuffer) {
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = lib.easy_setopt(curl, option, value);
    };
    const auto maxBytes = static_cast<curl_off_t>(
        std::min<std::uint64_t>(options.maxBytes, std::numeric_limits<curl_off_t>::max()));
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, ToLong(options.maxRedirects));
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_HTTPHEADER, headers);
    // An empty proxy overrides http_proxy and friends: the update goes direct.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS,
        ToLong(static_cast<std::uint64_t>(options.connectTimeout.count())));
    set(CURLOPT_LOW_SPEED_LIMIT, ToLong(options.lowSpeedBytesPerSecond));
    set(CURLOPT_LOW_SPEED_TIME, ToLong(static_cast<std::uint64_t>(options.stallTime.count())));
    set(CURLOPT_TIMEOUT_MS,
        ToLong(static_cast<std::uint64_t>(options.totalTimeout.count()) * 1000));
    set(CURLOPT_MAXFILESIZE_LARGE, maxBytes);
    set(CURLOPT_BUFFERSIZE, ToLong(options.bufferSize));
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    return code;
}

ErrorKind KindOf(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return ErrorKind::Unsupported;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::Unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::TimedOut;
        case CURLE_FILESIZE_EXCEEDED:
            return ErrorKind::TooLarge;
        default:
            return ErrorKind::Incomplete;
    }
}

Error CurlFailure(const CurlLibrary& lib, CURLcode code, const char* errorBuffer) {
    const std::string_view detail(errorBuffer);
    return Error{KindOf(code), 0, detail.empty() ? lib.easy_strerror(code) : std::string(detail)};
}

// A failure after an answer arrived names the answer's status first, so the
// log shows how far the exchange got.
Error AfterAnswer(Error error, long status) {
    if (status != 0 && error.kind != ErrorKind::Refused) {
        error.context = HttpStatusText(status) + ": " + error.context;
    }
    return error;
}

// The GET into file. The handle is declared last, so it goes before the
// header list, error buffer and sink that it points to.
Result<Downloaded> Transfer(const CurlLibrary& lib, const std::string& url, OutputFile& file,
                            const DownloadOptions& options) {
    const CurlList headers = RequestHeaders(lib);
    if (!headers) return Fail(ErrorKind::System, "out of memory");
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    BodySink sink;
    sink.lib = &lib;
    sink.file = &file;
    sink.maxBytes = options.maxBytes;
    const CurlEasy handle(lib.easy_init(), CurlEasyDeleter{&lib});
    if (!handle) return Fail(ErrorKind::System, "curl_easy_init failed");
    CURL* curl = handle.get();
    sink.curl = curl;
    if (const CURLcode code =
            Configure(lib, curl, url, headers.get(), options, sink, errorBuffer.data());
        code != CURLE_OK) {
        return Fail(ErrorKind::System,
                    std::string("libcurl option refused: ") + lib.easy_strerror(code));
    }
    const CURLcode code = lib.easy_perform(curl);
    const long status = ResponseStatus(lib, curl);
    if (code == CURLE_WRITE_ERROR && sink.stopped) {
        return Fail(AfterAnswer(std::move(*sink.stopped), status));
    }
    if (code != CURLE_OK)
        return Fail(AfterAnswer(CurlFailure(lib, code, errorBuffer.data()), status));
    // An empty error page, or a redirect without a target.
    if (!IsSuccessStatus(status)) return Fail(HttpFailure(status));
    return Downloaded{status, sink.written};
}

}  // namespace

Result<Downloaded> Download(const std::string& url, const std::string& localPath,
                            const DownloadOptions& options) {
    if (!HasHttpScheme(url)) {
        return Fail(ErrorKind::Unsupported, "not an http or https URL: " + url);
    }
    const Result<const CurlLibrary*> curl = Curl();
    if (!curl) return Fail(curl.error());
    OutputFile file(localPath);
    if (Result<void> opened = file.Open(); !opened) return Fail(std::move(opened.error()));
    Result<Downloaded> result = Transfer(**curl, url, file, options);
    if (!result) return result;
    if (const int errnum = file.Close(); errnum != 0) {
        return Fail(
            AfterAnswer(Error::FromErrno(errnum, "close " + localPath), result->httpStatus));
    }
    file.Keep();
    return result;
}

int DownloadFile(const char* url, const char* localPath) {
    if (url == nullptr || localPath == nullptr) return 0;
    return Download(url, localPath).has_value() ? 1 : 0;
}

}  // namespace wardlyn
