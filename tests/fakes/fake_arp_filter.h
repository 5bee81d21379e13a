#pragma once

// The kernel's ARP rules, kept in memory: what is in force, and each write.
// The redirect rules are one per interface of the pins in force, each with
// the counter a test sets in refused.

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arp/arp_filter.h"

namespace wardlyn::testing {

class FakeArpFilter final : public IArpFilter {
public:
    Result<void> Replace(std::span<const FilteredPin> pins) override {
        writes.push_back("replace " + std::to_string(pins.size()));
        if (failure) return Fail(*failure);
        rules.assign(pins.begin(), pins.end());
        present = true;
        return {};
    }
    Result<void> Remove() override {
        writes.push_back("remove");
        if (failure) return Fail(*failure);
        rules.clear();
        present = false;
        return {};
    }
    Result<std::vector<RedirectCount>> ReadRefusedRedirects() override {
        ++reads;
        if (failure) return Fail(*failure);
        if (!present) return Fail(ErrorKind::System, "nftables: No such file or directory");
        std::vector<RedirectCount> counts;
        for (const std::uint32_t ifIndex : GuardedInterfaces()) {
            counts.push_back({ifIndex, "eth" + std::to_string(ifIndex), refused[ifIndex]});
        }
        return counts;
    }
    Result<std::vector<PinTraffic>> ReadPinTraffic() override {
        if (failure) return Fail(*failure);
        if (!present) return Fail(ErrorKind::System, "nftables: No such file or directory");
        std::vector<PinTraffic> counts;
        for (const FilteredPin& pin : rules) counts.push_back({pin.address, sent[pin.address]});
        return counts;
    }
    Result<void> ForgetLearnedRedirects() override {
        ++forgets;
        if (forgetFailure) return Fail(*forgetFailure);
        return {};
    }

    // The interfaces whose redirects the rules in force refuse.
    std::vector<std::uint32_t> GuardedInterfaces() const {
        std::vector<std::uint32_t> interfaces;
        if (!present) return interfaces;
        for (const FilteredPin& pin : rules) {
            if (std::ranges::find(interfaces, pin.ifIndex) == interfaces.end()) {
                interfaces.push_back(pin.ifIndex);
            }
        }
        return interfaces;
    }

    std::vector<FilteredPin> rules;  // in force
    bool present = false;            // our table is in the kernel
    std::vector<std::string> writes;
    std::optional<Error> failure;                    // every write and reading fails with it
    std::map<std::uint32_t, std::uint64_t> refused;  // the counters, by interface
    std::map<std::uint32_t, std::uint64_t> sent;     // the PC's packets, by next hop
    int reads = 0;                                   // readings of the counters
    int forgets = 0;                                 // the redirects learned before, forgotten
    std::optional<Error> forgetFailure;
};

}  // namespace wardlyn::testing
