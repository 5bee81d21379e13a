#pragma once

// The classic BPF instructions our socket filters are written with, named
// for what they do.

#include <linux/filter.h>

#include <cstdint>

namespace wardlyn::netlink::bpf {

inline constexpr auto kLoadWord = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS);
inline constexpr auto kLoadHalf = static_cast<std::uint16_t>(BPF_LD | BPF_H | BPF_ABS);
inline constexpr auto kLoadByte = static_cast<std::uint16_t>(BPF_LD | BPF_B | BPF_ABS);
// X = 4 * (the byte at k & 0xf): an IPv4 header's length.
inline constexpr auto kLoadHeaderLength = static_cast<std::uint16_t>(BPF_LDX | BPF_B | BPF_MSH);
inline constexpr auto kLoadByteAfterHeader = static_cast<std::uint16_t>(BPF_LD | BPF_B | BPF_IND);
inline constexpr auto kLoadWordAfterHeader = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_IND);
inline constexpr auto kJumpEqual = static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K);
inline constexpr auto kJumpAnyBit = static_cast<std::uint16_t>(BPF_JMP | BPF_JSET | BPF_K);
inline constexpr auto kReturn = static_cast<std::uint16_t>(BPF_RET | BPF_K);

}  // namespace wardlyn::netlink::bpf
