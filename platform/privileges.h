#pragma once

#include <string>

namespace wardlyn {

// The two capabilities the program needs to guard the gateway.
struct NetworkPrivileges {
    bool netAdmin = false;  // CAP_NET_ADMIN: change the neighbour table
    bool netRaw = false;    // CAP_NET_RAW: send the ARP request

    bool Complete() const { return netAdmin && netRaw; }
};

// The effective capabilities of this process.
NetworkPrivileges CurrentNetworkPrivileges();

// True when capability (CAP_...) is in this process's effective set.
bool HasEffectiveCapability(int capability);

// Who reads the message: a terminal's user reads English with the purpose of
// each capability; the window speaks the program's own language.
enum class PrivilegeReader { Terminal, Window };

// How this copy was installed, which decides the advice: beside its service
// (the packages, or cmake --install of a build without self-update, which
// install wardlyn.service), or the one-file build that updates itself, as
// scripts/run.sh builds it, with no service anywhere.
enum class InstallShape { WithService, OneFile };

// This build's shape, a fact of its build options.
InstallShape ThisInstallShape();

// A message for the user naming what is missing and how to grant it, or an
// empty text when nothing is missing.
std::string MissingPrivilegesMessage(const NetworkPrivileges& privileges,
                                     const std::string& programPath,
                                     PrivilegeReader reader = PrivilegeReader::Terminal,
                                     InstallShape shape = ThisInstallShape());

}  // namespace wardlyn
