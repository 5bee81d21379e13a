#include "app/service_reporter.h"

#include <net/if.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "app/protection_events.h"
#include "arp/address_text.h"
#include "platform/debug_output.h"
#include "platform/journal.h"
#include "platform/service_notify.h"

namespace wardlyn {

std::string InterfaceName(std::uint32_t ifIndex) {
    char name[IF_NAMESIZE] = {};
    // Index 0 stands for no interface; callers pass it through value_or(0). An interface that has
    // gone in the meantime also gives an empty name.
    if (ifIndex == 0 || ::if_indextoname(ifIndex, name) == nullptr) return {};
    return name;
}

bus::GuardStatus StatusOf(const ProtectionKeeper& keeper, const GatewayGuard& guard) {
    bus::GuardStatus status;
    status.state = StateName(keeper.State());
    status.description = keeper.Describe();
    status.gateway = guard.GatewayIfIndex() ? guard.Record().m_strGatewayIP : "";
    status.gatewayMac = keeper.HoldsPin() ? MacWithColons(guard.PinnedMac()) : "";
    status.interfaceName = InterfaceName(guard.GatewayIfIndex().value_or(0));
    if (keeper.State() == ProtectionState::Contested) {
        for (const MacAddress& mac : ContendersOf(keeper.LastResult())) {
            status.contenders.push_back(MacWithColons(MacText(mac.data()).str()));
        }
    }
    for (const ClaimantFacts& claimant : keeper.Claimants()) {
        status.claimants.push_back({MacWithColons(MacText(claimant.mac.data()).view()),
                                    keeper.ClaimantMaker(claimant.mac),
                                    EvidenceTokens(claimant.evidence)});
    }
    status.forgedAnswers = keeper.ForgedAnswersSeen();
    for (const MacAddress& mac : keeper.LastAttackers()) {
        status.attackerMacs.push_back(MacWithColons(MacText(mac.data()).view()));
    }
    status.repins = keeper.Repins() + keeper.LinkRepins();
    status.contests = keeper.Contests();
    return status;
}

namespace {

// Said at each start and each pin: what the program always did on its debug
// channel, not news for an administrator's journal.
constexpr std::string_view kChatter[] = {"Init Wardlyn!\n", "Protect your computer!\n"};

}  // namespace

GatewayGuard::DebugSink ServiceDebugSink(bool journal) {
    return [journal](const char* text) {
        if (text == nullptr) return;
        const std::string_view line = text;
        if (journal && std::ranges::find(kChatter, line) != std::end(kChatter)) {
            OutputDebugStringA(AtDebugPriority(line).c_str());
            return;
        }
        OutputDebugStringA(text);
    };
}

ServiceReporter::ServiceReporter(std::string metricsFile, bool journal,
                                 GatewayGuard::DebugSink debug, std::function<std::time_t()> now)
    : m_metricsFile(std::move(metricsFile)),
      m_journal(journal),
      m_debug(std::move(debug)),
      m_now(std::move(now)) {}

ServiceReporter::~ServiceReporter() {
    if (m_metricsFile.empty()) return;
    ProtectionMetrics stopped;
    stopped.up = false;
    stopped.state = "stopped";
    // The counters stay as they were: a rate across the stop still reads right.
    stopped.repins = m_metrics.repins;
    stopped.linkRepins = m_metrics.linkRepins;
    stopped.forgedAnswers = m_metrics.forgedAnswers;
    stopped.contests = m_metrics.contests;
    stopped.stateChangeUnixSeconds = m_now();
    stopped.lastCheckUnixSeconds = m_metrics.lastCheckUnixSeconds;
    (void)ReplaceMetricsFile(m_metricsFile, MetricsText(stopped));
}

bool ServiceReporter::OnEvent(const ProtectionEvent& event) {
    if (!m_journal) return false;
    return SendToJournal(ProtectionEventFields(event, InterfaceName(event.ifIndex)));
}

// Tries the path with the metrics as they stand. It leaves m_writtenMetrics alone, so Update()
// still compares with its own last write.
Result<void> ServiceReporter::CheckMetricsFile() {
    if (m_metricsFile.empty()) return {};
    m_metrics.lastCheckUnixSeconds = m_now();
    return ReplaceMetricsFile(m_metricsFile, MetricsText(m_metrics));
}

void ServiceReporter::Update(const ProtectionKeeper& keeper, const GatewayGuard& guard) {
    const std::string status = keeper.Describe();
    if (status != m_status) {
        m_status = status;
        NotifyServiceStatus(WithColonMacs(status));
    }
    if (m_metricsFile.empty()) return;

    const std::string state = StateName(keeper.State());
    if (state != m_metrics.state || m_first) m_metrics.stateChangeUnixSeconds = m_now();
    m_first = false;
    m_metrics.state = state;
    m_metrics.gatewayIp = guard.GatewayIfIndex() ? guard.Record().m_strGatewayIP : "";
    m_metrics.pinned = keeper.HoldsPin();
    m_metrics.gatewayMac = keeper.HoldsPin() ? MacWithColons(guard.PinnedMac()) : "";
    m_metrics.interfaceName = InterfaceName(guard.GatewayIfIndex().value_or(0));
    m_metrics.forgedAnswers = keeper.ForgedAnswersSeen();
    m_metrics.repins = keeper.Repins();
    m_metrics.linkRepins = keeper.LinkRepins();
    m_metrics.contests = keeper.Contests();
    m_metrics.claimants = keeper.Claimants().size();
    m_metrics.lastCheckUnixSeconds = m_now();

    const std::string text = MetricsText(m_metrics);
    if (text == m_writtenMetrics) return;
    const auto replaced = ReplaceMetricsFile(m_metricsFile, text);
    if (replaced) {
        m_writtenMetrics = text;
        m_metricsFailure.clear();
        return;
    }
    // The same failure again is not told again.
    if (const std::string failure = replaced.error().Describe(); failure != m_metricsFailure) {
        m_metricsFailure = failure;
        m_debug(("Cannot write the metrics file: " + failure + "\n").c_str());
    }
}

}  // namespace wardlyn
