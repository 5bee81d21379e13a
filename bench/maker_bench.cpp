// The maker of a claimant's MAC from a registry as large as Debian's
// oui.txt (some 38 000 organisations, 6 MB): the first question about a
// prefix reads the file through, every later one is answered from the cache.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "platform/mac_maker.h"

namespace {

// A registry of the real one's shape and size in a folder of its own.
class Registry {
public:
    Registry() {
        char folder[] = "/tmp/wardlyn-maker-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        m_folder = folder;
        m_path = m_folder + "/oui.txt";
        std::ofstream out(m_path, std::ios::binary);
        out << "OUI/MA-L\t\tOrganization\r\n\r\n";
        std::mt19937 random(1);
        char prefix[16];
        for (int i = 0; i < 38000; ++i) {
            const unsigned value = random() & 0xFDFFFFu;  // never locally administered
            std::snprintf(prefix, sizeof prefix, "%02X-%02X-%02X", value >> 16, (value >> 8) & 0xFF,
                          value & 0xFF);
            const std::string name = "Company " + std::to_string(i) + " Networks Co., Ltd.";
            out << prefix << "   (hex)\t\t" << name << "\r\n"
                << "000000     (base 16)\t\t" << name << "\r\n"
                << "\t\t\t\tSome Street 12\r\n\t\t\t\tCity  ST  12345\r\n\t\t\t\tCN\r\n\r\n";
        }
    }
    ~Registry() {
        if (m_path.empty()) return;
        ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

const Registry& TheRegistry() {
    static const Registry registry;
    return registry;
}

// A prefix the registry does not hold: the whole file is read.
void BM_FirstQuestionReadsTheFile(benchmark::State& state) {
    std::uint8_t next = 0;
    for (auto _ : state) {
        wardlyn::MakerRegistry registry(TheRegistry().Path());
        benchmark::DoNotOptimize(registry.MakerOf({0x00, 0x00, ++next, 1, 2, 3}));
    }
}
BENCHMARK(BM_FirstQuestionReadsTheFile)->Unit(benchmark::kMillisecond);

void BM_LaterQuestionsAreCached(benchmark::State& state) {
    wardlyn::MakerRegistry registry(TheRegistry().Path());
    (void)registry.MakerOf({0x00, 0x1B, 0x21, 1, 2, 3});
    for (auto _ : state) benchmark::DoNotOptimize(registry.MakerOf({0x00, 0x1B, 0x21, 1, 2, 3}));
}
BENCHMARK(BM_LaterQuestionsAreCached);

}  // namespace

BENCHMARK_MAIN();
