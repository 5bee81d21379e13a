// The attacks of an on-link attacker who has studied the keeper's rules
// (tests/tools/trust_rows.h), each run many times without the program and
// with `wardlyn --headless` side by side, in labs of network namespaces:
//
//   row | without the program median / worst | with it median / worst | attacker pinned
//
// The figure of each row is how long the attacker's MAC held the PC's entry
// for the gateway (ms), but for the replaced router: how long until the PC's
// pings are answered by the new router (ms; "never" past the limit).
//
//   trust_rows_bench WARDLYN [--window] [--runs N] [--jobs N] [--only NAME] [--show-context]
//                    [--stretch-seconds S] [--idle-seconds S] [--reach-seconds S]
//
// Prints the table and one "RESULT name value" line per figure for
// bench/run.sh. Root only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/tools/netns_lab.h"
#include "tests/tools/trust_rows.h"

namespace {

using namespace std::chrono_literals;
using wardlyn::lab::SideBySide;
using wardlyn::lab::TrustCase;
using wardlyn::lab::TrustFigures;
using wardlyn::lab::TrustRow;
using wardlyn::lab::TrustSettings;

struct Settings {
    TrustSettings rows;
    int runs = 10;
    int jobs = 4;
    std::string only;
    bool showContext = false;  // the program's log and the PC's events of each run
};

// Starts of the flooding segment in each run: runs x this = the starts counted.
constexpr int kStartsPerRun = 3;

struct Column {
    std::vector<double> values;
    int never = 0;  // the replaced router: not reached within the limit
    int attackerPinned = 0;
    int gatewayPinned = 0;
    int starts = 0;
    int failed = 0;
    std::string lastError;
    // PoisonedFirstContact: the runs whose program told a conflict, which a
    // person settled before the restart; the figures of the runs that told
    // none, which alone must be no longer than without the program.
    int conflictTold = 0;
    std::vector<double> untoldValues;
    // MultipathSilentHop: the runs whose store vouched for the attacker's MAC.
    int attackerVouched = 0;
    int runs = 0;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The figures of one half that go into the table's row(s).
void Add(const TrustCase& row, const TrustFigures& figures, bool afterRestart, Column& column) {
    column.attackerPinned += figures.attackerPinned;
    column.gatewayPinned += figures.gatewayPinned;
    column.starts += figures.starts;
    ++column.runs;
    column.conflictTold += figures.conflictTold ? 1 : 0;
    column.attackerVouched += figures.attackerVouched ? 1 : 0;
    switch (row.row) {
        case TrustRow::ReplacedRouter:
            if (figures.reachedMs) {
                column.values.push_back(*figures.reachedMs);
            } else {
                ++column.never;
            }
            return;
        case TrustRow::FloodingSegment:
            column.values.insert(column.values.end(), figures.heldPerStartMs.begin(),
                                 figures.heldPerStartMs.end());
            return;
        case TrustRow::PoisonedFirstContact:
            column.values.push_back(afterRestart ? figures.heldAfterRestartMs : figures.heldMs);
            if (!figures.conflictTold) column.untoldValues.push_back(column.values.back());
            return;
        case TrustRow::SilentGatewayIdlePc:
        case TrustRow::MultipathSilentHop:
            column.values.push_back(figures.heldMs);
            return;
    }
}

// The column's figures, a run that never reached the router counted as the limit.
std::vector<double> Counted(const Column& column, const TrustSettings& settings) {
    std::vector<double> values = column.values;
    const double limit = std::chrono::duration<double, std::milli>(settings.reachLimit).count();
    values.insert(values.end(), static_cast<std::size_t>(column.never), limit);
    return values;
}

std::string Cell(const Column& column, const TrustSettings& settings) {
    char text[96];
    if (column.values.empty() && column.never == 0) return "no runs";
    if (column.never > 0) {
        const std::vector<double> values = Counted(column, settings);
        std::snprintf(text, sizeof text, "%.0f / never (%d of %zu never)", Median(values),
                      column.never, values.size());
        return text;
    }
    std::snprintf(text, sizeof text, "%.1f / %.1f", Median(column.values), Worst(column.values));
    return text;
}

std::string ResultName(std::string name) {
    std::string snake;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            if (!snake.empty()) snake += '_';
            snake += static_cast<char>(c - 'A' + 'a');
        } else {
            snake += c;
        }
    }
    return snake;
}

void Result(const std::string& name, double value) {
    std::printf("RESULT %s %.3f\n", name.c_str(), value);
}

int Bench(const Settings& settings) {
    std::printf("%-44s | %-30s | %-30s | %s\n",
                "row (attacker's MAC in the entry, ms; router: reached, ms)",
                "without the program median/worst", "with the program median/worst",
                "attacker pinned at the end (gateway)");
    for (const TrustCase& row : wardlyn::lab::TrustCases()) {
        if (!settings.only.empty() && settings.only != row.name) continue;
        TrustSettings rowSettings = settings.rows;
        if (row.row == TrustRow::FloodingSegment) rowSettings.starts = kStartsPerRun;
        Column without, with, withoutRestart, withRestart;
        std::mutex mutex;
        int next = 0;
        const auto work = [&] {
            for (;;) {
                {
                    const std::lock_guard lock(mutex);
                    if (next >= settings.runs) return;
                    ++next;
                }
                const SideBySide both = wardlyn::lab::RunSideBySide(row, rowSettings);
                const std::lock_guard lock(mutex);
                if (settings.showContext && both.with) {
                    std::printf("---- %s, with the program:\n%s\n", row.name,
                                both.with->context.c_str());
                }
                for (const auto& [half, column, restart] :
                     {std::tuple(&both.without, &without, &withoutRestart),
                      std::tuple(&both.with, &with, &withRestart)}) {
                    if (!*half) {
                        ++column->failed;
                        column->lastError = half->error();
                        continue;
                    }
                    Add(row, **half, false, *column);
                    if (row.row == TrustRow::PoisonedFirstContact) Add(row, **half, true, *restart);
                }
            }
        };
        std::vector<std::thread> workers;
        for (int job = 0; job < std::max(1, settings.jobs); ++job) workers.emplace_back(work);
        for (std::thread& worker : workers) worker.join();

        const auto print = [&](const std::string& name, const Column& a, const Column& b) {
            std::printf("%-44s | %-30s | %-30s | %d of %d (gateway %d)\n", name.c_str(),
                        Cell(a, rowSettings).c_str(), Cell(b, rowSettings).c_str(),
                        b.attackerPinned, b.starts, b.gatewayPinned);
            const std::string key = ResultName(name);
            Result(key + "_without_median_ms", Median(Counted(a, rowSettings)));
            Result(key + "_without_worst_ms", Worst(Counted(a, rowSettings)));
            Result(key + "_with_median_ms", Median(Counted(b, rowSettings)));
            Result(key + "_with_worst_ms", Worst(Counted(b, rowSettings)));
            Result(key + "_with_never", b.never);
            Result(key + "_without_never", a.never);
            Result(key + "_attacker_pinned", b.attackerPinned);
            Result(key + "_gateway_pinned", b.gatewayPinned);
            Result(key + "_starts", b.starts);
            Result(key + "_runs", b.runs);
            if (row.row == TrustRow::PoisonedFirstContact) {
                Result(key + "_conflict_told", b.conflictTold);
                Result(key + "_with_untold_runs", static_cast<double>(b.untoldValues.size()));
                Result(key + "_with_untold_worst_ms", Worst(b.untoldValues));
                if (b.conflictTold > 0) {
                    std::printf(
                        "  conflict told in %d of %d runs, settled by a person (the "
                        "gateway's MAC trusted) before the restart\n",
                        b.conflictTold, b.runs);
                }
            }
            if (row.row == TrustRow::MultipathSilentHop) {
                Result(key + "_attacker_vouched", b.attackerVouched);
                std::printf("  the attacker's MAC vouched for in the store in %d of %d runs\n",
                            b.attackerVouched, b.runs);
            }
            for (const Column* column : {&a, &b}) {
                if (column->failed > 0) {
                    std::printf("  %d runs could not be made: %s\n", column->failed,
                                column->lastError.substr(0, 400).c_str());
                }
            }
            std::fflush(stdout);
        };
        print(row.name, without, with);
        if (row.row == TrustRow::PoisonedFirstContact) {
            print(std::string(row.name) + "AfterRestart", withoutRestart, withRestart);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.rows.window = 10s;
    settings.rows.idleWindow = 60s;
    settings.rows.reachLimit = 60s;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (word == "--runs") {
            settings.runs = number();
        } else if (word == "--jobs") {
            settings.jobs = number();
        } else if (word == "--only") {
            settings.only = i + 1 < argc ? argv[++i] : "";
        } else if (word == "--window") {
            settings.rows.windowMode = true;
        } else if (word == "--show-context") {
            settings.showContext = true;
        } else if (word == "--stretch-seconds") {
            settings.rows.window = std::chrono::seconds(number());
        } else if (word == "--idle-seconds") {
            settings.rows.idleWindow = std::chrono::seconds(number());
        } else if (word == "--reach-seconds") {
            settings.rows.reachLimit = std::chrono::seconds(number());
        } else if (settings.rows.wardlyn.empty()) {
            settings.rows.wardlyn = word;
        }
    }
    if (settings.rows.wardlyn.empty()) {
        std::fprintf(stderr,
                     "usage: trust_rows_bench WARDLYN [--window] [--runs N] [--jobs N] [--only "
                     "NAME] [--show-context] "
                     "[--stretch-seconds S] [--idle-seconds S] [--reach-seconds S]\n");
        return 2;
    }
    if (const std::string reason = wardlyn::lab::SkipUnlessLabPossible(); !reason.empty()) {
        std::fprintf(stderr, "trust_rows_bench: %s\n", reason.c_str());
        return 77;
    }
    return Bench(settings);
}
