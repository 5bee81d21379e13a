#pragma once

// Keeps the kernel's ARP rules in step with the pins: the filter is written
// only when the set of pins changed, so a tick that changes nothing costs
// nothing. A filter that fails is told once per failure, and the pins
// protect as before. The redirect rules' counters are read only while
// rules are in force, and each reading says what is new since the last.

#include <cstdint>
#include <functional>
#include <map>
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

    // The redirects refused since the last call, by interface; none while
    // no rule of ours is in force, and none when the counters can't be
    // read now (the rules hold all the same).
    std::vector<RedirectCount> NewRefusedRedirects();
    // The pinned addresses the PC sent packets through since the last call;
    // none while no rule of ours is in force or the counters can't be read.
    std::vector<std::uint32_t> AddressesSentThrough();

private:
    void Told(const Result<void>& written, const char* what);
    // An interface guarded from now on may carry redirects the kernel
    // followed before: they go.
    void ForgetRedirectsLearnedBefore(const std::vector<FilteredPin>& pins);

    IArpFilter* m_filter = nullptr;
    DebugSink m_debug;
    std::optional<std::vector<FilteredPin>> m_written;  // none: not written yet
    std::string m_lastFailure;
    bool m_inForce = false;                // the last write succeeded
    std::vector<std::uint32_t> m_guarded;  // interfaces whose redirects are refused
    std::map<std::uint32_t, std::uint64_t> m_redirectsSeen;  // counters as last read
    std::map<std::uint32_t, std::uint64_t> m_trafficSeen;    // by pinned address
    std::string m_lastForgetFailure;
    std::string m_lastReadFailure;  // told once until a reading succeeds
};

}  // namespace wardlyn
