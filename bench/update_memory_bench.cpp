// Peak resident memory of update mode against each hostile server: the
// signature buried in 200 MiB of blank lines, one of 10 MB of garbage, a
// signed empty file, an older build, a drip, a close mid-body, and a genuine
// newer build for comparison. Update mode shows a Qt window (offscreen here)
// and must stay under 64 MB whatever the server sends.
//   update_memory_bench WARDLYN MAKE_VERSION_BLOCK STAND_IN
// prints "ROW peak KiB" lines, then "PASS"/"FAIL" with the largest peak.

#include <algorithm>
#include <cstdio>

#include "tests/fixtures/update_rig.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: update_memory_bench WARDLYN MAKE_VERSION_BLOCK STAND_IN\n", stderr);
        return 2;
    }
    auto rig = wardlyn::testing::UpdateRig::Make(argv[1], argv[2], argv[3]);
    if (!rig) {
        std::fprintf(stderr, "update_memory_bench: %s\n", rig.error().c_str());
        return 2;
    }
    constexpr long kLimitKiB = 64 * 1024;
    long largest = 0;
    bool restartedEach = true;
    for (const auto& row : wardlyn::testing::HostileRows()) {
        const auto run = (*rig)->Run(row, 150);
        if (!run) {
            std::fprintf(stderr, "%s: %s\n", row.name, run.error().c_str());
            return 2;
        }
        restartedEach = restartedEach && run->started == "0\n";
        largest = std::max(largest, run->peakRssKiB);
        std::printf("%-30s peak %6ld KiB%s\n", row.name, run->peakRssKiB,
                    run->started == "0\n" ? "" : "  (not started again)");
    }
    const bool pass = largest < kLimitKiB && restartedEach;
    std::printf("%s  update mode peak %ld KiB (limit %ld KiB)%s\n", pass ? "PASS" : "FAIL", largest,
                kLimitKiB, restartedEach ? "" : ", a row did not start the program again");
    return pass ? 0 : 1;
}
