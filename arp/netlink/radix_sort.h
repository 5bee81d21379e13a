#pragma once

// Sorting table rows by a 64-bit key. A comparison sort of a 10,000-row
// neighbour table costs about half of the dump itself, mostly in mispredicted
// branches; an LSD radix sort over the key's bytes costs a fraction of that,
// and skips the bytes that all rows share (most of them, in practice).

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wardlyn::netlink {

template <class Row, class KeyOf>
void RadixSortByKey(std::vector<Row>& rows, KeyOf keyOf) {
    constexpr std::size_t kDigits = sizeof(std::uint64_t);
    constexpr std::size_t kRadix = 256;
    if (rows.size() < 2) {
        return;
    }
    // One sweep counts every byte position at once.
    std::array<std::array<std::size_t, kRadix>, kDigits> counts{};
    for (const Row& row : rows) {
        const std::uint64_t key = keyOf(row);
        for (std::size_t digit = 0; digit < kDigits; ++digit) {
            ++counts[digit][(key >> (8 * digit)) & 0xff];
        }
    }
    std::vector<Row> scratch(rows.size());
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
        auto& count = counts[digit];
        // A byte that every row shares leaves the order as it is.
        if (count[(keyOf(rows.front()) >> (8 * digit)) & 0xff] == rows.size()) {
            continue;
        }
        std::size_t next = 0;
        for (std::size_t& slot : count) {
            next += std::exchange(slot, next);
        }
        for (const Row& row : rows) {
            scratch[count[(keyOf(row) >> (8 * digit)) & 0xff]++] = row;
        }
        rows.swap(scratch);
    }
}

}  // namespace wardlyn::netlink
