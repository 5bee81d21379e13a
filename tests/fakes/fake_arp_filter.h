#pragma once

// The kernel's ARP rules, kept in memory: what is in force, and each write.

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

    std::vector<FilteredPin> rules;  // in force
    bool present = false;            // our table is in the kernel
    std::vector<std::string> writes;
    std::optional<Error> failure;  // every write fails with it
};

}  // namespace wardlyn::testing
