// GetFileMD5 against md5sum on the same 256 MiB file, read from the page
// cache, plus the transform alone and the read loop with other buffer sizes
// (the measurement behind CMD5::kReadBufferSize).
//
//   md5_bench [--benchmark_filter=...]      # makes and removes its own file
//   WARDLYN_MD5_BENCH_FILE=/path md5_bench  # or digests that file
//
// bench/md5_vs_md5sum.sh builds it, runs it and checks the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "update/md5.h"

extern char** environ;

namespace wardlyn {
namespace {

constexpr std::int64_t kFileSize = std::int64_t{256} << 20;
constexpr std::int64_t kMemorySize = std::int64_t{1} << 20;

// The file to digest: the one named in the environment, or one of
// pseudo-random bytes made here and removed again.
class BenchFile {
public:
    BenchFile() {
        if (const char* given = std::getenv("WARDLYN_MD5_BENCH_FILE")) {
            m_path = given;
            return;
        }
        m_dir = std::filesystem::temp_directory_path() / "wardlyn-md5-bench-XXXXXX";
        std::string dir = m_dir.string();
        if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
        m_dir = dir;
        m_path = (m_dir / "data").string();
        Fill(m_path);
    }
    ~BenchFile() {
        if (m_dir.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    static void Fill(const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        std::vector<std::uint64_t> chunk(1 << 17);
        std::uint64_t x = 0x9e3779b97f4a7c15;
        for (std::int64_t done = 0; done < kFileSize; done += std::ssize(chunk) * 8) {
            for (auto& word : chunk) {  // xorshift64: fast, and incompressible enough
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                word = x;
            }
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * 8));
        }
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
    }

    std::filesystem::path m_dir;
    std::string m_path;
};

// md5sum's digest text; also warms the page cache.
std::string Md5sumOf(const std::string& path) {
    FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return {};
    char line[33] = {};
    const std::size_t got = std::fread(line, 1, 32, pipe);
    ::pclose(pipe);
    return got == 32 ? std::string(line, 32) : std::string();
}

// Runs md5sum on path with its output thrown away; false if it failed.
bool RunMd5sum(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "md5sum";
    std::string file = path;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void GetFileMD5Bench(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const std::string digest = CMD5::GetFileMD5(path);
        if (digest.empty()) state.SkipWithError("GetFileMD5 failed");
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void Md5sumBench(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        if (!RunMd5sum(path)) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// GetFileMD5's loop with the buffer size as the argument.
void ReadLoopBench(benchmark::State& state, const std::string& path) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        MD5_CTX context;
        CMD5::MD5Init(context);
        for (ssize_t got; (got = ::read(fd, buffer.get(), size)) > 0;) {
            CMD5::MD5Update(context, buffer.get(), static_cast<std::uint32_t>(got));
        }
        ::close(fd);
        MD5Digest digest;
        CMD5::MD5Final(digest, context);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// The transform alone, on 1 MiB in memory: the ceiling for the file digest.
void TransformBench(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kMemorySize), 0x5a);
    for (auto _ : state) {
        MD5_CTX context;
        CMD5::MD5Init(context);
        CMD5::MD5Update(context, data.data(), static_cast<std::uint32_t>(data.size()));
        MD5Digest digest;
        CMD5::MD5Final(digest, context);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * kMemorySize);
}

}  // namespace
}  // namespace wardlyn

int main(int argc, char** argv) {
    using namespace wardlyn;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const BenchFile file;
    const std::string reference = Md5sumOf(file.Path());
    const std::string ours = CMD5::GetFileMD5(file.Path());
    if (reference.empty() || ours != reference) {
        std::fprintf(stderr, "digests differ: GetFileMD5 %s, md5sum %s\n", ours.c_str(),
                     reference.c_str());
        return 1;
    }

    const std::string& path = file.Path();
    benchmark::RegisterBenchmark("BM_GetFileMD5", GetFileMD5Bench, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Md5sum", Md5sumBench, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ReadLoop", ReadLoopBench, path)
        ->RangeMultiplier(4)
        ->Range(4 << 10, 4 << 20)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Transform", TransformBench);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
