#pragma once

// A small classic-BPF interpreter for the unit tests of the packet sockets'
// kernel filters: it runs the instructions those filters use as the kernel
// does, so a test feeds the filter the same byte arrays as the parser.

#include <gtest/gtest.h>
#include <linux/filter.h>

#include <cstdint>
#include <span>
#include <vector>

namespace wardlyn::testing {

// Runs a classic BPF program on a frame as the kernel does for the
// instructions EchoReplyFilter uses; a load past the end drops the frame.
inline std::uint32_t RunFilter(const std::vector<sock_filter>& program,
                               std::span<const std::uint8_t> frame) {
    std::uint32_t a = 0;
    std::uint32_t x = 0;
    const auto load = [&](std::uint32_t at, std::uint32_t size, std::uint32_t& out) {
        if (at + size > frame.size()) return false;
        out = 0;
        for (std::uint32_t i = 0; i < size; ++i) out = (out << 8) | frame[at + i];
        return true;
    };
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& op = program[pc];
        const std::uint32_t size = BPF_SIZE(op.code) == BPF_W   ? 4
                                   : BPF_SIZE(op.code) == BPF_H ? 2
                                                                : 1;
        switch (BPF_CLASS(op.code)) {
            case BPF_LD:
                if (!load(op.k + (BPF_MODE(op.code) == BPF_IND ? x : 0), size, a)) return 0;
                break;
            case BPF_LDX: {
                std::uint32_t byte = 0;
                if (BPF_MODE(op.code) != BPF_MSH || !load(op.k, 1, byte)) return 0;
                x = (byte & 0x0f) * 4;
                break;
            }
            case BPF_JMP: {
                const bool taken = BPF_OP(op.code) == BPF_JEQ ? a == op.k : (a & op.k) != 0;
                pc += taken ? op.jt : op.jf;
                break;
            }
            case BPF_RET:
                return op.k;
            default:
                ADD_FAILURE() << "instruction not known to this interpreter: " << op.code;
                return 0;
        }
    }
    ADD_FAILURE() << "the program ran off its end";
    return 0;
}

}  // namespace wardlyn::testing
