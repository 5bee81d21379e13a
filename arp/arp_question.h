#pragma once

// An ARP resolution that an event loop drives instead of waiting for it: the
// loop watches Fd() for answers alongside its other sources, and calls
// Advance() whenever it is readable or Deadline() has come. Nothing else
// stops while the gateway takes its time to answer, or never does.

#include <memory>
#include <optional>
#include <utility>

#include "arp/arp_resolution.h"

namespace wardlyn {

class IArpQuestion {
public:
    virtual ~IArpQuestion() = default;

    // The descriptor whose readability means answers are waiting; -1 when
    // there is none to watch (the reply is known).
    virtual int Fd() const = 0;
    // When Advance must be called even if nothing was read.
    virtual ArpClock::time_point Deadline() const = 0;
    // Takes the answers that arrived and sends what is due; the reply once
    // the resolution is complete.
    virtual std::optional<Result<ArpReply>> Advance() = 0;
};

// A question whose reply is already known: a blocking ask made at once, or
// a failure to begin.
class AnsweredQuestion final : public IArpQuestion {
public:
    explicit AnsweredQuestion(Result<ArpReply> reply) : m_reply(std::move(reply)) {}

    int Fd() const override { return -1; }
    ArpClock::time_point Deadline() const override { return {}; }
    std::optional<Result<ArpReply>> Advance() override { return m_reply; }

private:
    Result<ArpReply> m_reply;
};

}  // namespace wardlyn
