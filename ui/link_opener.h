#pragma once

// Opening a link target (a web address, a mailto: address, a file) with
// whatever the desktop associates with it.

#include <string>

namespace wardlyn {

class ILinkOpener {
public:
    virtual ~ILinkOpener() = default;

    // True when the desktop accepted the target.
    virtual bool Open(const std::string& target) = 0;
};

// Hands the target to the desktop's URL opener (QDesktopServices, which on
// Linux runs xdg-open or asks the portal) as one URL argument, never as a
// shell command line: a target cannot add words or commands of its own.
class DesktopLinkOpener final : public ILinkOpener {
public:
    bool Open(const std::string& target) override;
};

}  // namespace wardlyn
