#pragma once

// Benchmarks that write to the neighbour table run in a network namespace of
// their own, made with unshare() at start: it holds only what the benchmark
// puts there and vanishes with the process, so the machine's own table is
// never touched.

#include <string>

namespace wardlyn::bench {

// Moves the process into a new network namespace and runs the shell commands
// there (e.g. to make a veth pair). Returns an error text, empty on success.
std::string EnterPrivateNetns(const std::string& setupCommands);

// Makes the namespace's neighbour table hold count permanent entries on
// device, in 198.18.0.0/15 (which the kernel's garbage-collection limits do
// not count); does nothing when it already holds that many from an earlier call.
void FillNeighbourTable(const char* device, long count);

}  // namespace wardlyn::bench
