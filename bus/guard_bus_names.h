#pragma once

// The names of the service's D-Bus API, shared by the service that offers
// it and the windows that use it. One object on the system bus carries the
// protection's state as properties (with change signals) and the window's
// three actions as methods, each authorised through polkit.

#include <chrono>

namespace wardlyn::bus {

inline constexpr const char* kServiceName = "example.tarnbrook.Wardlyn";
inline constexpr const char* kObjectPath = "/example/tarnbrook/Wardlyn";
inline constexpr const char* kInterface = "example.tarnbrook.Wardlyn.Guard";

// The polkit actions, one per method (see the package's .policy file).
inline constexpr const char* kProtectAction = "example.tarnbrook.wardlyn.protect";
inline constexpr const char* kLiftAction = "example.tarnbrook.wardlyn.lift";
inline constexpr const char* kClearAction = "example.tarnbrook.wardlyn.clear";
// Trust and Forget: a person's word on which MAC is the gateway's.
inline constexpr const char* kTrustAction = "example.tarnbrook.wardlyn.trust";

// How long an action may wait for its authorisation: polkit may ask the
// person at the window for a password, who may have to look it up. The
// window waits this long for the service's answer, and the service as long
// for polkit's.
inline constexpr std::chrono::milliseconds kActionTimeout = std::chrono::minutes(10);

// The error of a method that was authorised but failed.
inline constexpr const char* kFailedError = "example.tarnbrook.Wardlyn.Error.Failed";

}  // namespace wardlyn::bus
