#pragma once

// Whether the owner of a pinned MAC is still there, from evidence that a
// forged frame cannot make. A frame's source MAC proves nothing: anyone can
// send one, and doing so also teaches the switch to deliver that MAC's
// frames to the sender. What counts is an answer to the program's own
// probes (the echo carries a token nobody else can read; the unicast ARP
// request is heard only where the switch delivers the pinned MAC), and the
// kernel's word that traffic through the pin makes progress.
//
// The strongest kind of answer that the owner has given is the one asked of
// it from then on: once it has answered an echo, ARP replies in its name
// (which anyone can send) no longer keep it alive.
//
// Silence alone is never the owner's death: a busy router drops ARP while
// it forwards, and an attacker can cause silence; on an idle PC the kernel
// would not even notice it. The owner is gone when it stopped answering
// what it used to answer, without the kernel's confirmation, and either
// another MAC claimed its address since or the PC sent traffic through the
// pin since: then, without the program, the kernel would take the claim or
// ask everyone itself.

#include <chrono>

namespace wardlyn {

class OwnerLife {
public:
    using Clock = std::chrono::steady_clock;

    // A new pin: its owner has just answered.
    void Reset(Clock::time_point now);

    void ProbeSent(Clock::time_point now);
    void EchoAnswered(Clock::time_point now);
    void ArpAnswered(Clock::time_point now);
    // The kernel confirmed the neighbour (TCP acknowledged new data through it).
    void KernelConfirmed(Clock::time_point at);
    // Another MAC claimed the pinned address.
    void RivalClaimed(Clock::time_point now);
    // The PC sent traffic through the pin (the kernel's "used").
    void Used(Clock::time_point at);

    // The owner answered within kSilence, or the kernel saw progress through it.
    bool Alive(Clock::time_point now) const;
    // It stopped answering what it used to answer, for kSilence over at
    // least kProbesUnanswered probes, without the kernel's confirmation, and
    // a rival claimed the address or the PC used the pin since.
    bool Gone(Clock::time_point now) const;
    // The last answer of the kind that counts (or the kernel's confirmation).
    Clock::time_point LastHeard() const;
    bool AnswersEcho() const { return m_echoEver; }

    static constexpr Clock::duration kSilence = std::chrono::seconds(15);
    static constexpr int kProbesUnanswered = 4;

private:
    Clock::time_point m_pinned{};
    Clock::time_point m_echo{};
    Clock::time_point m_arp{};
    Clock::time_point m_confirmed{};
    Clock::time_point m_rival{};
    Clock::time_point m_used{};
    bool m_echoEver = false;
    bool m_rivalSeen = false;
    int m_probesSinceHeard = 0;
};

}  // namespace wardlyn
