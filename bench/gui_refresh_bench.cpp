// One timed refresh of the main dialog's list for growing tables: the table
// snapshot from the kernel, the model reset, the column fit and a repaint,
// under Qt's offscreen platform, in a network namespace of its own.

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/guard_dlg.h"
#include "arp/netlink/netlink_ip_helper.h"
#include "bench/lab_namespace.h"
#include "res/resource.h"
#include "tests/gui/gui_fakes.h"

namespace {

constexpr const char* kSetup =
    "ip link set lo up\n"
    "ip link add wb0 type veth peer name wb1\n"
    "ip link set wb0 up\n"
    "ip link set wb1 up\n"
    "ip addr add 198.18.0.1/15 dev wb0\n";

void BM_DialogRefresh(benchmark::State& state) {
    // Filling the table and building the dialog stay outside the timed loop, so only refreshes are
    // measured.
    wardlyn::bench::FillNeighbourTable("wb0", state.range(0));
    wardlyn::NetlinkIpHelper ipHelper;
    wardlyn::testing::RecordingTrayShell shell;
    wardlyn::testing::ScriptedMenuHost menuHost;
    wardlyn::testing::RecordingOpener opener;
    wardlyn::testing::ScriptedBoxes boxes;
    wardlyn::GuardDlgServices services{.ipHelper = ipHelper,
                                       .trayShell = shell,
                                       .trayMenuHost = menuHost,
                                       .linkOpener = opener,
                                       .messageBoxes = &boxes,
                                       .debug = [](const char*) {},
                                       .hardenProcess = [] { return wardlyn::Result<void>(); }};
    wardlyn::CGuardDlg dialog(services);
    dialog.CreateModeless();
    auto* list = static_cast<QTreeView*>(dialog.GetDlgItem(wardlyn::IDC_ARP_LIST));
    for (auto _ : state) {
        // The timer message is sent by hand, so no event loop has to run. The repaint that follows
        // draws at once, where an update would only queue the painting and leave it out of the
        // time.
        dialog.SendMessage(wardlyn::WM_TIMER, wardlyn::ID_TIMER_REFRESH, 0);
        list->viewport()->repaint();
    }
    // A refresh that lost rows would look fast, so the result counts only if the model holds as
    // many rows as entries were put in.
    if (dialog.Model().rowCount() != state.range(0)) state.SkipWithError("not every row listed");
    dialog.EndDialog(0);
}

}  // namespace

BENCHMARK(BM_DialogRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // unshare moves only the calling thread, so this comes before Qt or the benchmark library can
    // start others, which then inherit the namespace.
    if (const std::string error = wardlyn::bench::EnterPrivateNetns(kSetup); !error.empty()) {
        std::fprintf(stderr, "gui_refresh_bench: %s\n", error.c_str());
        return 1;
    }
    // Qt picks its platform when the QApplication is constructed, so this must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
