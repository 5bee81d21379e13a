#pragma once

// Keeps the kernel's ARP rules in step with the pins: the filter is written
// only when the set of pins changed, so a tick that changes nothing costs
// nothing. A filter that fails is told once per failure, and the pins
// protect as before.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arp/arp_filter.h"

namespace wardlyn {

class ArpFilterSync {
public:
    using DebugSink = std::function<void(const char*)>;

    explicit ArpFilterSync(DebugSink debug) : m_debug(std::move(debug)) {}

    // None: no rule is written. Must outlive the keeper that owns this.
    void SetFilter(IArpFilter* filter) { m_filter = filter; }

    // The rules guard these pins from now on. Until the first pin of its
    // own, a start leaves the rules it found (an earlier process's, handed
    // over with its pins) to guard the pins it is taking up.
    void Follow(std::vector<FilteredPin> pins);
    // The pins are lifted: no rule stays, whatever was found at start.
    void Remove();

private:
    void Told(const Result<void>& written, const char* what);

    IArpFilter* m_filter = nullptr;
    DebugSink m_debug;
    std::optional<std::vector<FilteredPin>> m_written;  // none: not written yet
    std::string m_lastFailure;
};

}  // namespace wardlyn
