// A person's word on the gateway's MAC, until the keeper learns to take it:
// said to be unsupported, so the window tells the person it was not done.

#include "arp/protection_keeper.h"

namespace wardlyn {

Result<void> ProtectionKeeper::Trust(std::uint32_t, const MacAddress&) {
    return Fail(Error{ErrorKind::Unsupported, 0, "trusting a MAC"});
}

}  // namespace wardlyn
