#include "arp/arp_filter_sync.h"

#include <algorithm>

namespace wardlyn {

void ArpFilterSync::Follow(std::vector<FilteredPin> pins) {
    if (m_filter == nullptr) return;
    std::ranges::sort(pins);
    const auto [duplicates, end] = std::ranges::unique(pins);
    pins.erase(duplicates, end);
    if (m_written == pins) return;
    if (!m_written && pins.empty()) return;
    if (pins.empty()) {
        Remove();
        return;
    }
    // Remembered also when it failed: the same set is not tried again on
    // every tick, a new one is.
    m_written = pins;
    Told(m_filter->Replace(pins), "guard the pins");
}

void ArpFilterSync::Remove() {
    if (m_filter == nullptr) return;
    m_written = std::vector<FilteredPin>{};
    Told(m_filter->Remove(), "be removed");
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
