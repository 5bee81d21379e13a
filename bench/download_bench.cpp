// DownloadFile against the curl command on a 64 MiB body over loopback, both
// served by the same in-process server into a file in a private temporary
// folder. The curl command is timed twice: the whole process, and by its
// own --write-out time_total, which leaves out its start-up and is the
// stricter yardstick. Prints the throughput ratio at the end and fails when
// DownloadFile reaches less than 0.9x curl's transfer.
//
//   download_bench [benchmark flags]   (5 repetitions, randomly interleaved by default)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/http_server.h"
#include "update/download.h"

extern char** environ;

namespace {

using wardlyn::testing::HttpResponse;
using wardlyn::testing::HttpServer;

constexpr std::size_t kBodyBytes = std::size_t{64} << 20;
constexpr double kRequiredRatio = 0.9;

struct Setup {
    std::string url;
    std::string target;  // the downloaded file, rewritten by every iteration
    std::string curl;
    long peakRssBeforeKiB = 0;  // before the first download
};

std::optional<std::string> FindInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs a program and returns what it wrote to standard output, or nothing
// when it could not start or did not exit with 0.
std::optional<std::string> RunForOutput(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t count; (count = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

bool HoldsWholeBody(const std::string& path) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == kBodyBytes && !error;
}

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_DownloadFile(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        if (wardlyn::DownloadFile(setup.url.c_str(), setup.target.c_str()) != 1) {
            state.SkipWithError("DownloadFile failed");
            return;
        }
    }
    if (!HoldsWholeBody(setup.target)) state.SkipWithError("the file is not the whole body");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBodyBytes));
    // The server's copy of the body was there before; this is what downloading added.
    state.counters["peak_rss_growth_KiB"] =
        static_cast<double>(PeakRssKiB() - setup.peakRssBeforeKiB);
}

// Whole process: start-up, transfer, exit.
void BM_CurlCommand(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        if (!RunForOutput({setup.curl, "-s", "-o", setup.target, setup.url})) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    if (!HoldsWholeBody(setup.target)) state.SkipWithError("the file is not the whole body");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBodyBytes));
}

// The transfer alone, as curl measures it.
void BM_CurlTransfer(benchmark::State& state, const Setup& setup) {
    for (auto _ : state) {
        const auto output =
            RunForOutput({setup.curl, "-s", "-o", setup.target, "-w", "%{time_total}", setup.url});
        if (!output) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(std::strtod(output->c_str(), nullptr));
    }
    if (!HoldsWholeBody(setup.target)) state.SkipWithError("the file is not the whole body");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBodyBytes));
}

// The console report, plus each benchmark's median throughput over its runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a reporter of our own bypasses --benchmark_color.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            if (rate == run.counters.end()) continue;
            m_rates[run.run_name.function_name].push_back(rate->second.value);
        }
    }

    std::optional<double> MedianRate(const std::string& name) const {
        const auto found = m_rates.find(name);
        if (found == m_rates.end() || found->second.empty()) return std::nullopt;
        std::vector<double> rates = found->second;
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_rates;
};

// 0 when DownloadFile keeps up with curl's transfer, 1 when not, 2 when a
// benchmark did not run.
int Summarise(const RatioReporter& reporter) {
    const auto ours = reporter.MedianRate("DownloadFile");
    const auto transfer = reporter.MedianRate("CurlTransfer");
    const auto command = reporter.MedianRate("CurlCommand");
    if (!ours || !transfer || !command) {
        std::fprintf(stderr, "download_bench: not every benchmark ran, no ratio\n");
        return 2;
    }
    const double mib = 1024.0 * 1024.0;
    std::printf("DownloadFile %.0f MiB/s, curl transfer %.0f MiB/s, curl command %.0f MiB/s\n",
                *ours / mib, *transfer / mib, *command / mib);
    const double ratio = *ours / *transfer;
    std::printf(
        "%s  DownloadFile / curl transfer = %.2fx (needs >= %.2fx); / curl command = %.2fx\n",
        ratio >= kRequiredRatio ? "PASS" : "FAIL", ratio, kRequiredRatio, *ours / *command);
    return ratio >= kRequiredRatio ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in random order by default, so a change in the machine's
    // load during the run hits both sides alike; later flags override these.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleaving.data()});
    int argCount = static_cast<int>(args.size());
    benchmark::Initialize(&argCount, args.data());
    const auto curl = FindInPath("curl");
    if (!curl) {
        std::fprintf(stderr, "download_bench: the curl command is not installed\n");
        return 2;
    }
    auto body = std::make_shared<const std::string>(kBodyBytes, 'w');
    auto server = HttpServer::Start([body](const wardlyn::testing::HttpRequest&) {
        HttpResponse response;
        response.sharedBody = body;
        return response;
    });
    if (!server) {
        std::fprintf(stderr, "download_bench: %s\n", server.error().c_str());
        return 2;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "wardlyn-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("download_bench: mkdtemp");
        return 2;
    }
    const Setup setup{(*server)->Url("/DIverozor/Wardlyn.exe"), dir + "/Wardlyn.upd", *curl,
                      PeakRssKiB()};

    benchmark::RegisterBenchmark("DownloadFile", BM_DownloadFile, setup)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("CurlTransfer", BM_CurlTransfer, setup)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("CurlCommand", BM_CurlCommand, setup)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return Summarise(reporter);
}
