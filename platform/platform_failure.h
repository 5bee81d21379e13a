#pragma once

// Why the window could not open, in its own language, from what Qt said
// while it tried its platform plugins: which plugin failed and Qt's own words
// for why, instead of "no display" when a display was there all along (a
// Wayland session without Qt's Wayland platform, an X server that refused).

#include <string>
#include <vector>

namespace wardlyn {

// qtMessages: Qt's messages while the platform started, as Qt prints them
// ("category: text"), the fatal one last.
std::string PlatformFailureMessage(const std::vector<std::string>& qtMessages);

}  // namespace wardlyn
