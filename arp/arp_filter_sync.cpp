#include "arp/arp_filter_sync.h"

#include <algorithm>

namespace wardlyn {

void ArpFilterSync::Follow(std::vector<FilteredPin> pins) {
    if (m_filter == nullptr) return;
    std::ranges::sort(pins);
    // std::unique, not ranges::unique: clang 14 cannot read the subrange
    // that the latter returns, and an editor on Debian 12 runs clang 14.
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
    if (m_written == pins) return;
    if (!m_written && pins.empty()) return;
    if (pins.empty()) {
        Remove();
        return;
    }
    // Remembered also when it failed: the same set is not tried again on
    // every tick, a new one is.
    m_written = pins;
    const Result<void> replaced = m_filter->Replace(pins);
    Told(replaced, "guard the pins");
    // A table written anew counts from zero.
    m_redirectsSeen.clear();
    m_inForce = replaced.has_value();
    if (m_inForce) ForgetRedirectsLearnedBefore(pins);
}

void ArpFilterSync::Remove() {
    if (m_filter == nullptr) return;
    m_written = std::vector<FilteredPin>{};
    m_inForce = false;
    m_guarded.clear();
    m_redirectsSeen.clear();
    Told(m_filter->Remove(), "be removed");
}

void ArpFilterSync::ForgetRedirectsLearnedBefore(const std::vector<FilteredPin>& pins) {
    std::vector<std::uint32_t> guarded;
    for (const FilteredPin& pin : pins) guarded.push_back(pin.ifIndex);
    std::ranges::sort(guarded);
    guarded.erase(std::unique(guarded.begin(), guarded.end()), guarded.end());
    const bool anyNew = std::ranges::any_of(guarded, [this](std::uint32_t ifIndex) {
        return !std::ranges::binary_search(m_guarded, ifIndex);
    });
    m_guarded = std::move(guarded);
    if (!anyNew) return;
    // The rule is in force first: no redirect is learned after the flush.
    const Result<void> forgotten = m_filter->ForgetLearnedRedirects();
    if (forgotten) {
        m_lastForgetFailure.clear();
        return;
    }
    const std::string failure = forgotten.error().Describe();
    if (failure == m_lastForgetFailure) return;
    m_lastForgetFailure = failure;
    if (m_debug) {
        m_debug(("Redirects the kernel followed before the protection could not be forgotten (" +
                 failure + "); they expire by themselves, and no new one is taken\n")
                    .c_str());
    }
}

std::vector<RedirectCount> ArpFilterSync::NewRefusedRedirects() {
    if (m_filter == nullptr || !m_inForce) return {};
    auto read = m_filter->ReadRefusedRedirects();
    if (!read) {
        // Our table is not there to be read: someone took it (`nft flush
        // ruleset`). The pins' rules are written again on the next step,
        // which follows this reading within the same tick.
        m_written.reset();
        m_inForce = false;
        const std::string failure = read.error().Describe();
        if (m_debug && failure != m_lastReadFailure) {
            m_debug(("The kernel's rules of ours could not be read (" + failure +
                     "); writing them again\n")
                        .c_str());
        }
        m_lastReadFailure = failure;
        return {};
    }
    m_lastReadFailure.clear();
    std::vector<RedirectCount> fresh;
    for (RedirectCount& count : *read) {
        std::uint64_t& seen = m_redirectsSeen[count.ifIndex];
        // Below the last reading: someone else wrote our table anew.
        const std::uint64_t added = count.packets >= seen ? count.packets - seen : count.packets;
        seen = count.packets;
        if (added == 0) continue;
        count.packets = added;
        fresh.push_back(std::move(count));
    }
    return fresh;
}

std::vector<std::uint32_t> ArpFilterSync::AddressesSentThrough() {
    std::vector<std::uint32_t> used;
    if (m_filter == nullptr || !m_inForce) return used;
    const auto read = m_filter->ReadPinTraffic();
    if (!read) return used;  // the redirects' reading tells, and mends, a table gone
    for (const PinTraffic& count : *read) {
        const auto seen = m_trafficSeen.find(count.address);
        // A counter first seen, or one that fell (the table written anew),
        // is a new start, not traffic.
        const bool grew = seen != m_trafficSeen.end() && count.packets > seen->second;
        m_trafficSeen[count.address] = count.packets;
        if (grew) used.push_back(count.address);
    }
    return used;
}

void ArpFilterSync::Told(const Result<void>& written, const char* what) {
    if (written) {
        m_lastFailure.clear();
        return;
    }
    const std::string failure = written.error().Describe();
    if (failure == m_lastFailure) return;
    m_lastFailure = failure;
    if (m_debug) {
        m_debug(("The kernel's ARP rules could not " + std::string(what) + " (" + failure +
                 "); the pins protect alone\n")
                    .c_str());
    }
}

}  // namespace wardlyn
