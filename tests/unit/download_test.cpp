// DownloadFile against loopback servers that each test starts and stops.
// Short time-outs and an overall limit keep every case bounded.

#include "update/download.h"
#include "update/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/case_names.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// The body sizes below are multiples of this, so TestOptions has to use it as the buffer size, or
// the cases at the buffer's edge would no longer test that edge.
constexpr std::size_t kTestBuffer = 16 * 1024;
constexpr const char* kUpdatePath = "/DIverozor/Wardlyn.exe";

// libcurl judges a stall by the speed of the last few seconds, so bytes sent
// before a stall would hide it for that long at 1 byte/s; a higher floor
// makes a stall show within a second, and every healthy case here is done
// in milliseconds.
DownloadOptions TestOptions() {
    DownloadOptions options;
    options.connectTimeout = 2s;
    options.lowSpeedBytesPerSecond = 1024;
    options.stallTime = 1s;
    // The last resort: a case that neither finishes nor stalls still ends after this time.
    options.totalTimeout = 20s;
    options.bufferSize = kTestBuffer;
    return options;
}

// Every byte value, in an order that a misplaced chunk would change.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes, so a chunk shifted by a whole buffer would look right.
    // Adding i / 251 breaks that rhythm: byte 0 is 0, but byte 256 is (1792 + 1) & 0xff = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A file that cannot be opened gives nothing, while an empty file gives an empty string, so a
// comparison tells the two apart.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view contents) {
    // Opening truncates an existing file, and the temporary stream closes at the end of the
    // statement, so the contents are on hand for the next step.
    std::ofstream(path, std::ios::binary) << contents;
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link counts as existing even if its target is
    // gone, and a pipe is not opened. The error code keeps a failed lookup from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// A failure's kind, nothing for a success.
std::optional<ErrorKind> KindOf(const Result<Downloaded>& result) {
    // With success as an empty optional, a table can state success and each failure in one field
    // and compare them in one step.
    if (result) return std::nullopt;
    return result.error().kind;
}

// Why a download failed, for the test's messages.
std::string Why(const Result<Downloaded>& result) {
    return result ? std::string() : result.error().Describe();
}

// The last answer's status: a success's, or the one a failure names first
// ("HTTP status 404..."); 0 when no answer arrived.
long HttpStatusOf(const Result<Downloaded>& result) {
    if (result) return result->httpStatus;
    constexpr std::string_view kPrefix = "HTTP status ";
    const std::string& context = result.error().context;
    // A context without the prefix means that the failure came before any answer.
    if (!context.starts_with(kPrefix)) return 0;
    // "HTTP status 404..." loses its 12-character prefix, and stol reads 404 and stops at the
    // first character that is not a digit. It throws if no number follows the prefix.
    return std::stol(context.substr(kPrefix.size()));
}

std::unique_ptr<HttpServer> StartServer(testing::HttpHandler handler) {
    auto server = HttpServer::Start(std::move(handler));
    if (!server) {
        // ASSERT macros only work in functions returning void, so the failure is recorded here and
        // null is returned. Callers must check for null before using the server.
        ADD_FAILURE() << "loopback server: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

std::unique_ptr<HttpServer> ServeAlways(HttpResponse response) {
    // The handler captures the response by value because the server calls it after this function
    // has returned.
    return StartServer([response](const HttpRequest&) { return response; });
}

// Sets or clears environment variables for one test, and puts them back.
class ScopedEnvironment {
public:
    // A null value clears the variable. The old state is saved before the change, so the order of
    // these two steps matters.
    void Set(const char* name, const char* value) {
        m_saved.emplace_back(name, Get(name));
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Going backwards makes a name set twice end at its first saved value: after A, then B,
        // then C, the list holds A and B, and restoring B before A leaves A.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            // An unset variable was saved as an empty optional and is removed again, rather than
            // left behind as an empty string.
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        // Copies the value, because the pointer from getenv may no longer be valid after the
        // variable is changed.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Caps the size of files this process writes, so that a write fails the way
// it does on a full disk; SIGXFSZ is ignored meanwhile so the write returns EFBIG.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // The default action of SIGXFSZ ends the process, so it must be ignored before the limit
        // takes effect.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit keeps its value, so the destructor can
        // raise the soft one again without privileges. The limit holds for the whole process, not
        // just for the download.
        limit.rlim_cur = bytes;
        m_applied = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Restored after the limit, so that no write can meet the low limit while the default
        // action is back in force.
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Tests must check this, as without the limit the write would simply succeed.
    bool Applied() const { return m_applied; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_applied = false;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty folder path, Path() would give names relative to the working directory, so
        // the test stops before it touches any file.
        ASSERT_FALSE(m_dir.empty());
        m_target = Path("Wardlyn.upd");
    }

    std::string Path(std::string_view name) const { return (m_dir / name).string(); }

    wardlyn::testing::TempFolder m_folder{"wardlyn-download",
                                          std::filesystem::temp_directory_path()};
    // Initialised from m_folder, which therefore has to be declared first; members are built in
    // the order of their declaration.
    const std::filesystem::path& m_dir = m_folder.Path();
    std::string m_target;
};

// Bodies arrive byte for byte, whether their end is announced or comes with the close.

struct BodyCase {
    const char* name;
    std::size_t size;
    bool closeDelimited;
};

// DownloadTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base. The later parameterised
// fixtures do the same.
class DownloadBodyTest : public DownloadTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DownloadBodyTest, ArrivesWhole) {
    const std::string body = Pattern(GetParam().size);
    HttpResponse response;
    response.body = body;
    response.closeDelimited = GetParam().closeDelimited;
    const auto server = ServeAlways(response);
    ASSERT_NE(server, nullptr);

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, TestOptions());

    ASSERT_TRUE(result) << Why(result);
    EXPECT_EQ(result->httpStatus, 200);
    EXPECT_EQ(result->bytes, body.size());
    // The reported count above could be right while the contents are not, so the file itself is
    // compared too.
    EXPECT_EQ(ReadFile(m_target), body);
}

// Four buffers are 65536 bytes and leave no remainder, so the end of the body falls exactly on the
// end of a buffer. One buffer plus one byte, 16385, leaves a single byte that must not be lost at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DownloadBodyTest,
    ::testing::Values(BodyCase{"Empty", 0, false}, BodyCase{"EmptyUntilClose", 0, true},
                      BodyCase{"OneByte", 1, false},
                      BodyCase{"ExactBufferMultiple", 4 * kTestBuffer, false},
                      BodyCase{"ExactBufferMultipleUntilClose", 4 * kTestBuffer, true},
                      BodyCase{"BufferPlusOne", kTestBuffer + 1, false}),
    CaseName());

TEST_F(DownloadTest, OverwritesAnOlderFile) {
    // The older text has to be the longer one: without truncation the file would read "newolder
    // and longer download".
    WriteFile(m_target, "an older and longer download");
    const auto server = ServeAlways(HttpResponse::Text(200, "new"));
    ASSERT_NE(server, nullptr);

    ASSERT_TRUE(Download(server->Url(kUpdatePath), m_target, TestOptions()));
    EXPECT_EQ(ReadFile(m_target), "new");
}

TEST_F(DownloadTest, SendsOneGetWithTheOldClientsHeaders) {
    const auto server = ServeAlways(HttpResponse::Text(200, "body"));
    ASSERT_NE(server, nullptr);

    ASSERT_TRUE(Download(server->Url(kUpdatePath), m_target, TestOptions()));

    const std::vector<HttpRequest> requests = server->Requests();
    // Asserts the count before indexing, and also rules out a probing request ahead of the GET.
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kUpdatePath);
    // libcurl sends no User-Agent unless told to, so this value has to come from Download's own
    // settings.
    EXPECT_EQ(request.Header("User-Agent"), "YES");
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");
    // A compressed answer would not be the executable byte for byte.
    EXPECT_EQ(request.Header("Accept-Encoding"), std::nullopt);
}

TEST_F(DownloadTest, GoesDirectWhateverTheProxyVariablesSay) {
    const auto server = ServeAlways(HttpResponse::Text(200, "direct"));
    ASSERT_NE(server, nullptr);
    // A port that refuses connections stands in as the proxy, so a download that went through it
    // would fail instead of passing unnoticed.
    const auto deadProxy = testing::RefusingPort::Reserve();
    ASSERT_TRUE(deadProxy) << deadProxy.error();
    const std::string proxy = deadProxy->Url("");
    ScopedEnvironment environment;
    // Both spellings are set, as libcurl reads http_proxy in lower case only but accepts either
    // case for the others.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) {
        environment.Set(name, proxy.c_str());
    }
    // An entry for the loopback address here would bypass the proxy by itself, and the test would
    // pass without showing anything.
    environment.Set("no_proxy", nullptr);
    environment.Set("NO_PROXY", nullptr);

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, TestOptions());

    ASSERT_TRUE(result) << Why(result);
    EXPECT_EQ(ReadFile(m_target), "direct");
}

// Each way a server can fail us, and the size limit's edge. A failure leaves
// no file behind, not even the older one it truncated.

struct OutcomeCase {
    const char* name;
    // A function rather than a finished response, so the body is only built when its case runs.
    HttpResponse (*response)();
    std::uint64_t maxBytes;
    std::optional<ErrorKind> kind;  // nothing: the download succeeds
    // The status expected from HttpStatusOf, for failures as well; 0 where the server sends no
    // answer.
    long httpStatus;
};

HttpResponse NotFound() {
    return HttpResponse::Text(404, "<h1>no such file</h1>");
}
HttpResponse ServerError() {
    return HttpResponse::Text(500, "<h1>oops</h1>");
}
// With no error page to receive, only the status can show that this is not a valid empty download.
HttpResponse EmptyNotFound() {
    return HttpResponse::Text(404, "");
}

// Without a Location header there is nothing to follow, so the 302 is the final answer and must
// count as a refusal, not as a body worth keeping.
HttpResponse RedirectWithoutTarget() {
    return HttpResponse::Text(302, "moved, but not saying where");
}

// Stalls after 0 bytes, so the client is connected but never sees a status line.
HttpResponse StallBeforeAnswering() {
    HttpResponse response;
    response.stallAfter = 0;
    return response;
}

HttpResponse StallInTheBody() {
    HttpResponse response;
    response.body = Pattern(1000);
    response.stallAfter = 300;  // the head and some of the body
    return response;
}

HttpResponse CutShort() {
    HttpResponse response;
    // Nine bytes arrive where 1000 are announced, so the close comes too early and the result is
    // Incomplete.
    response.body = "only part";
    response.contentLength = 1000;
    return response;
}

HttpResponse Body1000() {
    HttpResponse response;
    response.body = Pattern(1000);
    return response;
}

HttpResponse Body1001() {
    HttpResponse response;
    response.body = Pattern(1001);
    return response;
}

// No length is announced, so the excess can only be noticed by counting the bytes as they arrive.
HttpResponse Body1001UntilClose() {
    HttpResponse response = Body1001();
    response.closeDelimited = true;
    return response;
}

// Taken from the default options, so these cases run with the same limit that callers get when
// they set none.
constexpr std::uint64_t kNoLimit = DownloadOptions{}.maxBytes;

class DownloadOutcomeTest : public DownloadTest,
                            public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DownloadOutcomeTest, IsReported) {
    const OutcomeCase& testCase = GetParam();
    const HttpResponse response = testCase.response();
    const auto server = ServeAlways(response);
    ASSERT_NE(server, nullptr);
    // Puts a file in place first, so that its absence after a failure shows that Download removed
    // it, not merely that none was created.
    WriteFile(m_target, "an older download");
    DownloadOptions options = TestOptions();
    options.maxBytes = testCase.maxBytes;

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, options);

    // Kind and status are checked separately, since a transfer can fail after a good status: a
    // stall in the body is TimedOut with status 200.
    EXPECT_EQ(KindOf(result), testCase.kind) << Why(result);
    EXPECT_EQ(HttpStatusOf(result), testCase.httpStatus);
    if (!testCase.kind) {
        EXPECT_EQ(ReadFile(m_target), response.body);
    } else {
        EXPECT_FALSE(Why(result).empty());
        EXPECT_FALSE(Exists(m_target));
    }
}

// The limit is inclusive: with 1000 allowed, a body of 1000 bytes succeeds and one of 1001 is
// TooLarge, whether or not its length is announced.
INSTANTIATE_TEST_SUITE_P(
    Servers, DownloadOutcomeTest,
    ::testing::Values(
        OutcomeCase{"NotFound", NotFound, kNoLimit, ErrorKind::Refused, 404},
        OutcomeCase{"ServerError", ServerError, kNoLimit, ErrorKind::Refused, 500},
        OutcomeCase{"EmptyNotFound", EmptyNotFound, kNoLimit, ErrorKind::Refused, 404},
        OutcomeCase{"RedirectWithoutTarget", RedirectWithoutTarget, kNoLimit, ErrorKind::Refused,
                    302},
        OutcomeCase{"StallBeforeAnswering", StallBeforeAnswering, kNoLimit, ErrorKind::TimedOut, 0},
        OutcomeCase{"StallInTheBody", StallInTheBody, kNoLimit, ErrorKind::TimedOut, 200},
        OutcomeCase{"CutShort", CutShort, kNoLimit, ErrorKind::Incomplete, 200},
        OutcomeCase{"AtTheSizeLimit", Body1000, 1000, std::nullopt, 200},
        OutcomeCase{"OverTheSizeLimit", Body1001, 1000, ErrorKind::TooLarge, 200},
        OutcomeCase{"OverTheSizeLimitUntilClose", Body1001UntilClose, 1000, ErrorKind::TooLarge,
                    200}),
    CaseName());

TEST_F(DownloadTest, ConnectionRefusedFails) {
    const auto nobody = testing::RefusingPort::Reserve();
    ASSERT_TRUE(nobody) << nobody.error();

    const Result<Downloaded> result = Download(nobody->Url(kUpdatePath), m_target, TestOptions());

    EXPECT_EQ(KindOf(result), ErrorKind::Unreachable) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

// Local paths that cannot take the download. Whatever is there stays as it was.

struct LocalPathCase {
    const char* name;
    // Prepares the folder and returns the path to download to.
    std::string (*prepare)(const std::filesystem::path& dir);
};

// The parent folder is absent, so the file cannot be created, and Download is expected to report
// that rather than create the folder.
std::string MissingFolder(const std::filesystem::path& dir) {
    return (dir / "missing" / "Wardlyn.upd").string();
}

std::string ExistingFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directory(dir / "Wardlyn.upd");
    return (dir / "Wardlyn.upd").string();
}

// Following the link would overwrite "elsewhere", so its contents show whether the download went
// through it.
std::string PlantedLink(const std::filesystem::path& dir) {
    WriteFile((dir / "elsewhere").string(), "keep");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "Wardlyn.upd");
    return (dir / "Wardlyn.upd").string();
}

// Opening a pipe for writing normally waits until a reader appears, so a plain open would hang
// here instead of failing.
std::string PipeWithoutReader(const std::filesystem::path& dir) {
    const std::string path = (dir / "Wardlyn.upd").string();
    ::mkfifo(path.c_str(), 0600);
    return path;
}

class DownloadLocalPathTest : public DownloadTest,
                              public ::testing::WithParamInterface<LocalPathCase> {};

TEST_P(DownloadLocalPathTest, Fails) {
    const auto server = ServeAlways(HttpResponse::Text(200, "body"));
    ASSERT_NE(server, nullptr);
    const std::string path = GetParam().prepare(m_dir);
    // Taken after the preparation and before the download: false for the folder that is absent,
    // true for the others. Comparing it afterwards shows that nothing was created or removed.
    const bool existed = Exists(path);

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), path, TestOptions());

    EXPECT_EQ(KindOf(result), ErrorKind::System) << Why(result);
    EXPECT_EQ(Exists(path), existed);
    // Only the link case creates this file; the others skip the check.
    if (Exists(Path("elsewhere"))) {
        EXPECT_EQ(ReadFile(Path("elsewhere")), "keep");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DownloadLocalPathTest,
                         ::testing::Values(LocalPathCase{"MissingFolder", MissingFolder},
                                           LocalPathCase{"ExistingFolder", ExistingFolder},
                                           LocalPathCase{"PlantedLink", PlantedLink},
                                           LocalPathCase{"PipeWithoutReader", PipeWithoutReader}),
                         CaseName());

TEST_F(DownloadTest, FailedWriteLeavesNoPartialFile) {
    HttpResponse response;
    response.body = Pattern(256 * 1024);
    const auto server = ServeAlways(response);
    ASSERT_NE(server, nullptr);
    // The body is 256 KiB, so writing fails after the first 64 KiB, when a partial file already
    // exists and has to be removed.
    const ScopedFileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Applied());

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, TestOptions());

    EXPECT_EQ(KindOf(result), ErrorKind::System) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

TEST_F(DownloadTest, FollowsARedirectToAnotherServer) {
    // Two servers on ports of their own, so the redirect has to open a new connection, and the
    // target's request list shows what arrived there.
    const auto target = ServeAlways(HttpResponse::Text(200, "moved body"));
    ASSERT_NE(target, nullptr);
    const auto origin =
        ServeAlways(HttpResponse::Redirect(302, target->Url("/elsewhere/Wardlyn.exe")));
    ASSERT_NE(origin, nullptr);

    const Result<Downloaded> result = Download(origin->Url(kUpdatePath), m_target, TestOptions());

    ASSERT_TRUE(result) << Why(result);
    EXPECT_EQ(ReadFile(m_target), "moved body");
    const std::vector<HttpRequest> requests = target->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/elsewhere/Wardlyn.exe");
    // The header must survive the redirect, not just go out with the first request.
    EXPECT_EQ(requests[0].Header("User-Agent"), "YES");
}

TEST_F(DownloadTest, RedirectLoopEnds) {
    // Each answer points back to the path just requested, so only the client's own limit can end
    // the loop.
    std::unique_ptr<HttpServer> server = StartServer(
        [](const HttpRequest& request) { return HttpResponse::Redirect(302, request.target); });
    ASSERT_NE(server, nullptr);
    const DownloadOptions options = TestOptions();

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, options);

    EXPECT_EQ(KindOf(result), ErrorKind::Incomplete) << Why(result);
    // The first request is not a redirect, hence the extra one.
    EXPECT_LE(server->Requests().size(), options.maxRedirects + 1);
    EXPECT_FALSE(Exists(m_target));
}

// Only http and https, for the first URL and for every redirect: a redirect
// to file:// must not copy a local file into the download.

struct SchemeCase {
    const char* name;
    const char* location;  // "%s" stands for the test's folder
};

class DownloadSchemeTest : public DownloadTest, public ::testing::WithParamInterface<SchemeCase> {
protected:
    std::string Location() const {
        std::string location = GetParam().location;
        if (const std::size_t at = location.find("%s"); at != std::string::npos) {
            location.replace(at, 2, m_dir.string());
        }
        return location;
    }
};

TEST_P(DownloadSchemeTest, RedirectIsRefused) {
    // The file really exists, so if the scheme were followed the download would succeed and the
    // checks below would fail.
    WriteFile(Path("secret"), "local secret");
    const auto server = ServeAlways(HttpResponse::Redirect(302, Location()));
    ASSERT_NE(server, nullptr);

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, TestOptions());

    // The kind has to be Unsupported, so a connection that was tried and merely failed does not
    // pass.
    EXPECT_EQ(KindOf(result), ErrorKind::Unsupported) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

// The same locations as the first URL; no server is needed, because the download must be refused
// before any request.
TEST_P(DownloadSchemeTest, UrlIsRefused) {
    WriteFile(Path("secret"), "local secret");

    const Result<Downloaded> result = Download(Location(), m_target, TestOptions());

    EXPECT_EQ(KindOf(result), ErrorKind::Unsupported) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

INSTANTIATE_TEST_SUITE_P(Schemes, DownloadSchemeTest,
                         ::testing::Values(SchemeCase{"File", "file://%s/secret"},
                                           SchemeCase{"Ftp", "ftp://127.0.0.1:9/Wardlyn.exe"},
                                           SchemeCase{"Dict", "dict://127.0.0.1:9/d:word"},
                                           SchemeCase{"Gopher", "gopher://127.0.0.1:9/1"}),
                         CaseName());

TEST_F(DownloadTest, UrlsWithoutAnHttpSchemeAreRefused) {
    // In turn: an empty URL, one without a scheme, one with a single slash after the scheme, and
    // an IPv6 address whose bracket is not closed.
    for (const char* url :
         {"", "127.0.0.1/DIverozor/Wardlyn.exe", "http:/127.0.0.1/x", "http://[::1"}) {
        const Result<Downloaded> result = Download(url, m_target, TestOptions());
        EXPECT_EQ(KindOf(result), ErrorKind::Unsupported) << '"' << url << "\": " << Why(result);
        EXPECT_FALSE(Exists(m_target)) << url;
    }
}

// A server that sends two bytes a second never stalls, and would hold the
// update (with the gateway unbound) for hours: the defaults give it up.
TEST_F(DownloadTest, ATricklingServerIsGivenUpWithTheDefaults) {
    HttpResponse response;
    response.body = Pattern(100'000);
    // One byte every 500 ms would take 50,000 seconds for this body, nearly 14 hours.
    response.trickle = 500ms;
    const auto server = ServeAlways(response);
    ASSERT_NE(server, nullptr);

    // Passes no options, since the built-in limits are what is tested. This makes the case slower
    // than those using TestOptions.
    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target);

    EXPECT_EQ(KindOf(result), ErrorKind::TimedOut) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

// The total limit ends a transfer that keeps above the minimum speed.
TEST_F(DownloadTest, TheTotalTimeLimitEndsASlowTransfer) {
    HttpResponse response;
    response.body = Pattern(100'000);
    // One byte every 20 ms is about 50 bytes a second, or some 2000 seconds for the whole body.
    response.trickle = 20ms;
    const auto server = ServeAlways(response);
    ASSERT_NE(server, nullptr);
    DownloadOptions options = TestOptions();
    // Lowered from 1024, which this transfer would miss; the stall check would then end it first,
    // also as TimedOut, and the total limit would go untested.
    options.lowSpeedBytesPerSecond = 1;
    options.totalTimeout = 2s;

    const Result<Downloaded> result = Download(server->Url(kUpdatePath), m_target, options);

    EXPECT_EQ(KindOf(result), ErrorKind::TimedOut) << Why(result);
    EXPECT_FALSE(Exists(m_target));
}

TEST_F(DownloadTest, DownloadFileAnswersOneOrZero) {
    const auto server = StartServer([](const HttpRequest& request) {
        // One path succeeds and any other gets a 404, so a single server covers both return
        // values.
        if (request.target == kUpdatePath) return HttpResponse::Text(200, "program");
        return HttpResponse::Text(404, "no");
    });
    ASSERT_NE(server, nullptr);

    EXPECT_EQ(DownloadFile(server->Url(kUpdatePath).c_str(), m_target.c_str()), 1);
    EXPECT_EQ(ReadFile(m_target), "program");
    EXPECT_EQ(DownloadFile(server->Url("/missing").c_str(), m_target.c_str()), 0);
    // A null URL or a null path has to give 0 as well, without a crash.
    EXPECT_EQ(DownloadFile(nullptr, m_target.c_str()), 0);
    EXPECT_EQ(DownloadFile(server->Url(kUpdatePath).c_str(), nullptr), 0);
}

// libcurl comes in when the first download needs it: a missing library, or
// one without curl's functions, is an error that names it, not a crash.
struct CurlLoadCase {
    const char* name;
    const char* soname;
    // Part of the expected message, so the rest of the wording is free to change.
    const char* error;  // empty: loads
};

class CurlLoadTest : public ::testing::TestWithParam<CurlLoadCase> {};

TEST_P(CurlLoadTest, LoadsOrSaysWhy) {
    const Result<CurlLibrary> curl = LoadCurlLibrary(GetParam().soname);
    if (*GetParam().error == '\0') {
        ASSERT_TRUE(curl.has_value()) << curl.error().Describe();
        // A library that loads must also have its functions filled in. Calling easy_strerror goes
        // one step further and shows that the pointer leads to the real function.
        EXPECT_NE(curl->easy_setopt, nullptr);
        EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");
        return;
    }
    ASSERT_FALSE(curl.has_value());
    EXPECT_THAT(curl.error().Describe(), ::testing::HasSubstr(GetParam().error));
}

// libc.so.6 can be loaded but has none of curl's functions, so it gets past the loading step and
// fails at the lookup, with the function named in the error. The made-up library name fails at
// loading itself.
INSTANTIATE_TEST_SUITE_P(
    Libraries, CurlLoadTest,
    ::testing::Values(CurlLoadCase{"TheSystems", "libcurl.so.4", ""},
                      CurlLoadCase{"Missing", "libwardlyn-no-such.so.9", "cannot load"},
                      CurlLoadCase{"NotCurl", "libc.so.6", "libcurl has no curl_global_init"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace wardlyn
