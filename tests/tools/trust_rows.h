#pragma once

// The attacks of an on-link attacker who has studied the keeper's rules,
// each run on a PC without the program and on a PC with `wardlyn --headless`,
// in two labs at the same time, so that every row says what the program
// changed. The e2e tests run each row once and hold the program to its
// promise; bench/trust_rows.sh runs them many times and prints the table.
//
//   PoisonedFirstContact  nothing remembered; the gateway answers ARP late or
//                         not at all at first, the attacker at once, the PC
//                         pings through the gateway; then the gateway is
//                         healthy and announces itself: how long the
//                         attacker's MAC held the entry after that, and after
//                         the program's restart.
//   ReplacedRouter        a new router (new MAC, same address) behind the
//                         switch announces itself, alone or while an attacker
//                         keeps the old router's MAC alive with one frame a
//                         second: when the PC's pings are answered again.
//   SilentGatewayIdlePc   the pinned gateway stops answering ARP (or answers
//                         only some requests), the attacker answers every
//                         broadcast, the PC sends nothing: how long the
//                         attacker's MAC held the entry.
//   FloodingSegment       the switch floods unicast, the gateway's MAC is
//                         remembered, the attacker answers the unicast too:
//                         the starts that pin the attacker.
//   MultipathSilentHop    the default route over two routers, the one the
//                         kernel chooses silent, the attacker claiming it.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/lab_operations.h"

namespace wardlyn::lab {

enum class TrustRow {
    PoisonedFirstContact,
    ReplacedRouter,
    SilentGatewayIdlePc,
    FloodingSegment,
    MultipathSilentHop,
};

struct TrustCase {
    const char* name;
    TrustRow row;
    // PoisonedFirstContact: how late the gateway answers at first, or for how
    // long it answers nothing (then gatewayLate is unused).
    std::chrono::milliseconds gatewayLate{100};
    std::chrono::milliseconds gatewaySilentFor{0};
    // ReplacedRouter: an attacker sends frames from the old router's MAC.
    bool oldMacBeacon = false;
    // SilentGatewayIdlePc: 0 answers nothing; N answers one request in N.
    long gatewayAnswersEvery = 0;
    // FloodingSegment: how the remembered MAC is written.
    StoreFormat storeFormat = StoreFormat::Corroborated;
};

// The rows of the table, in its order.
std::vector<TrustCase> TrustCases();

struct TrustSettings {
    std::string wardlyn;  // the program
    // The window (offscreen) in place of `--headless`: the same keeper in
    // the window's own process.
    bool windowMode = false;
    // Each measured stretch of PoisonedFirstContact and MultipathSilentHop.
    std::chrono::seconds window{5};
    // How long the idle PC is watched (the gateway's silence).
    std::chrono::seconds idleWindow{60};
    // How long the PC waits for the new router's answers.
    std::chrono::seconds reachLimit{60};
    // FloodingSegment: the starts, each watched this long.
    int starts = 30;
    std::chrono::milliseconds startWindow{2000};
};

struct TrustFigures {
    // How long the PC's entry for the gateway (the row's next hop) held the
    // attacker's MAC in the row's measured stretch: after the gateway's
    // return, while the gateway is silent, over all the starts.
    double heldMs = 0;
    double heldAfterRestartMs = 0;       // PoisonedFirstContact: after the restart
    std::vector<double> heldPerStartMs;  // FloodingSegment
    // ReplacedRouter: from the replacement to the first ping answered by the
    // new router; none within the limit.
    std::optional<double> reachedMs;
    // How long in that stretch the entry was permanent with the attacker's
    // MAC: pinned, or held so while the program asked everyone.
    double attackerPermanentMs = 0;
    // Starts (or runs) at whose end the attacker's MAC was pinned, and the
    // gateway's (the row's next hop's).
    int attackerPinned = 0;
    // PoisonedFirstContact: the program told a conflict, which a person then
    // settled by trusting the gateway's MAC before the restart.
    bool conflictTold = false;
    // MultipathSilentHop: the program's store vouches for the attacker's MAC.
    bool attackerVouched = false;
    int gatewayPinned = 0;
    int starts = 0;
    // The program's log and the PC's neighbour events, for a failure message.
    std::string context;
};

// One half of a row, in a lab of its own.
std::expected<TrustFigures, std::string> RunTrustRow(const TrustCase& row, bool withProgram,
                                                     const TrustSettings& settings);

struct SideBySide {
    std::expected<TrustFigures, std::string> without;
    std::expected<TrustFigures, std::string> with;
};

// Both halves at the same time, each in a lab of its own.
SideBySide RunSideBySide(const TrustCase& row, const TrustSettings& settings);

}  // namespace wardlyn::lab
