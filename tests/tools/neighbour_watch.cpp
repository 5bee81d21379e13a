/*
 * Records what the kernel reports about neighbours, links and IPv4 default routes in one network
 * namespace, and measures from that record how long a pinned address went without its pin. Open
 * makes a netlink socket inside the namespace and hands it to a listener thread, which stamps each
 * message on arrival, turns it into a NeighbourEvent and appends it to a list shared under a
 * mutex. Events returns a copy of that list, and Describe, ExposureAfter and TimeHeldBy work on
 * such copies without touching the watch. The two measuring functions rely on the events being in
 * order of arrival, which is the order the listener appends them in.
 */
#include "tests/tools/neighbour_watch.h"

#include "tests/fixtures/colon_mac.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace wardlyn::lab {
namespace {

std::string StateName(std::uint16_t state) {
    switch (state) {
        case NUD_INCOMPLETE:
            return "INCOMPLETE";
        case NUD_REACHABLE:
            return "REACHABLE";
        case NUD_STALE:
            return "STALE";
        case NUD_DELAY:
            return "DELAY";
        case NUD_PROBE:
            return "PROBE";
        case NUD_FAILED:
            return "FAILED";
        case NUD_NOARP:
            return "NOARP";
        case NUD_PERMANENT:
            return "PERMANENT";
        case NUD_NONE:
            return "NONE";
        default:
            return "0x" + std::to_string(state);
    }
}

std::optional<NeighbourEvent> ParseNeighbour(const nlmsghdr& header) {
    const auto* message = static_cast<const ndmsg*>(NLMSG_DATA(&header));
    // The length is tested first, so no field of ndmsg is read from a message too short to hold
    // one. IPv6 entries stop here too.
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof *message) || message->ndm_family != AF_INET) {
        return std::nullopt;
    }
    NeighbourEvent event;
    event.kind = header.nlmsg_type == RTM_NEWNEIGH ? NeighbourEvent::Kind::NeighbourNew
                                                   : NeighbourEvent::Kind::NeighbourDeleted;
    event.ifIndex = static_cast<std::uint32_t>(message->ndm_ifindex);
    event.state = message->ndm_state;
    int left = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof *message));
    // The attributes start after the aligned ndmsg, and left counts the bytes that remain: RTA_OK
    // ends the loop before an attribute that would run past the message, and RTA_NEXT lowers left
    // with each step.
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const char*>(message) + NLMSG_ALIGN(sizeof *message));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const std::size_t length = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && length == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, RTA_DATA(attribute), text, sizeof text);
            event.ip = text;
        } else if (attribute->rta_type == NDA_LLADDR) {
            // An entry without a link-layer address, such as one still being resolved, has no
            // NDA_LLADDR, so mac stays empty and ExposureAfter does not count it as held by
            // another MAC.
            event.mac = wardlyn::testing::ColonMac(RTA_DATA(attribute), length);
        }
    }
    return event;
}

std::optional<NeighbourEvent> ParseLink(const nlmsghdr& header) {
    const auto* message = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof *message)) return std::nullopt;
    NeighbourEvent event;
    event.kind = header.nlmsg_type == RTM_NEWLINK ? NeighbourEvent::Kind::LinkNew
                                                  : NeighbourEvent::Kind::LinkDeleted;
    event.ifIndex = static_cast<std::uint32_t>(message->ifi_index);
    // The flags are kept raw, because LinkRunning needs two of them and Describe prints them
    // separately.
    event.linkFlags = message->ifi_flags;
    int left = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (const rtattr* attribute = IFLA_RTA(message); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == IFLA_IFNAME) {
            event.linkName = static_cast<const char*>(RTA_DATA(attribute));
        }
    }
    return event;
}

// A new IPv4 default route in the main table, with its gateway when it names one.
std::optional<NeighbourEvent> ParseDefaultRoute(const nlmsghdr& header) {
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    // A destination prefix of length 0 is what makes a route the default one. Routes of other
    // tables are dropped even when they are defaults.
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof *message) || message->rtm_family != AF_INET ||
        message->rtm_dst_len != 0 || message->rtm_table != RT_TABLE_MAIN) {
        return std::nullopt;
    }
    NeighbourEvent event;
    event.kind = NeighbourEvent::Kind::DefaultRouteNew;
    int left = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        // A route that names its gateway in another way, for example through a nexthop object, can
        // arrive without RTA_GATEWAY; ip then stays empty and Describe prints "-".
        if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, RTA_DATA(attribute), text, sizeof text);
            event.ip = text;
        } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == 4) {
            // The attribute is copied byte by byte into the index rather than read through a cast
            // pointer, so its alignment and type do not matter.
            std::memcpy(&event.ifIndex, RTA_DATA(attribute), 4);
        }
    }
    return event;
}

}  // namespace

// All four conditions must hold: an entry with the right MAC that is merely REACHABLE is no pin.
// The MACs are compared as text, so withMac must be written just as ColonMac writes them.
bool NeighbourEvent::PinsTo(const std::string& forIp, const std::string& withMac) const {
    return kind == Kind::NeighbourNew && ip == forIp && state == NUD_PERMANENT && mac == withMac;
}

bool NeighbourEvent::LinkRunning() const {
    // Both bits are required. An interface that is set up but has no carrier shows IFF_UP without
    // IFF_LOWER_UP, and the masked value then differs from running.
    const std::uint32_t running = IFF_UP | IFF_LOWER_UP;
    return kind == Kind::LinkNew && (linkFlags & running) == running;
}

std::string Describe(const std::vector<NeighbourEvent>& events, WatchClock::time_point since) {
    std::ostringstream text;
    for (const NeighbourEvent& event : events) {
        // Filtering here lets a caller pass the whole record and still see just what followed the
        // moment it cares about.
        if (event.time < since) continue;
        char at[32];
        // The sign and fixed width keep the lines aligned: 12.345 ms prints as "+12.345" with two
        // spaces before it.
        std::snprintf(at, sizeof at, "%+9.3f ms ",
                      std::chrono::duration<double, std::milli>(event.time - since).count());
        text << at;
        switch (event.kind) {
            case NeighbourEvent::Kind::NeighbourNew:
            case NeighbourEvent::Kind::NeighbourDeleted:
                text << (event.kind == NeighbourEvent::Kind::NeighbourNew ? "NEIGH " : "DEL   ")
                     << event.ip << " if" << event.ifIndex << ' '
                     << (event.mac.empty() ? "-" : event.mac) << ' ' << StateName(event.state);
                break;
            case NeighbourEvent::Kind::LinkNew:
            case NeighbourEvent::Kind::LinkDeleted:
                text << (event.kind == NeighbourEvent::Kind::LinkNew ? "LINK  " : "DELLINK ")
                     << event.linkName << " if" << event.ifIndex
                     << ((event.linkFlags & IFF_UP) ? " UP" : " DOWN")
                     << ((event.linkFlags & IFF_LOWER_UP) ? " LOWER_UP" : "");
                break;
            case NeighbourEvent::Kind::DefaultRouteNew:
                text << "ROUTE default via " << (event.ip.empty() ? "-" : event.ip) << " if"
                     << event.ifIndex;
                break;
        }
        text << '\n';
    }
    return text.str();
}

// Walks the events once, with lost marking when the pin went and poisonedSince marking when
// another MAC took the entry. Say the entry is deleted at 10 ms, appears with another MAC at 12 ms
// and is pinned again at 15 ms: unpinned is 5 ms, poisoned is 3 ms, otherMacs holds that one MAC
// and restored is true. Later losses are not looked at, since the function returns at the first
// restoration.
Exposure ExposureAfter(const std::vector<NeighbourEvent>& events, WatchClock::time_point since,
                       const std::string& ip, const std::string& mac) {
    Exposure exposure;
    std::optional<WatchClock::time_point> lost;
    std::optional<WatchClock::time_point> poisonedSince;
    for (const NeighbourEvent& event : events) {
        if (event.time < since || !event.IsNeighbour() || event.ip != ip) continue;
        // Each further event for the address closes the open poisoned span. If that event shows a
        // wrong MAC again, a new span opens at the same instant below, so repeated forged updates
        // add up without gap or overlap.
        if (poisonedSince) {
            exposure.poisoned += event.time - *poisonedSince;
            poisonedSince.reset();
        }
        if (event.PinsTo(ip, mac)) {
            if (lost) {
                exposure.unpinned = event.time - *lost;
                exposure.restored = true;
                return exposure;
            }
            // A pin reported while nothing was lost is just a refresh of the entry.
            continue;
        }
        // Only the first loss sets the start; a later change within the same gap must not shorten
        // it. An entry that keeps the right MAC but is no longer permanent counts as lost, though
        // not as poisoned.
        if (!lost) lost = event.time;
        const bool holdsOther = event.kind == NeighbourEvent::Kind::NeighbourNew &&
                                !event.mac.empty() && event.mac != mac;
        if (holdsOther) {
            poisonedSince = event.time;
            if (std::find(exposure.otherMacs.begin(), exposure.otherMacs.end(), event.mac) ==
                exposure.otherMacs.end()) {
                exposure.otherMacs.push_back(event.mac);
            }
        }
    }
    // The pin has not come back, so the gap is measured up to the moment of this call and grows if
    // the caller asks again later. restored stays false to tell this apart from a closed gap.
    if (lost) {
        const auto now = WatchClock::now();
        exposure.unpinned = now - *lost;
        if (poisonedSince) exposure.poisoned += now - *poisonedSince;
    }
    return exposure;
}

// Adds up the spans in which the entry had mac, whatever its state. With from at 0 ms, to at 100
// ms, heldAtStart true, another MAC at 30 ms and mac back at 70 ms, the result is 30 + 30 = 60 ms.
std::chrono::nanoseconds TimeHeldBy(const std::vector<NeighbourEvent>& events,
                                    WatchClock::time_point from, WatchClock::time_point to,
                                    const std::string& ip, const std::string& mac,
                                    bool heldAtStart) {
    std::chrono::nanoseconds held{0};
    std::optional<WatchClock::time_point> since;
    if (heldAtStart) since = from;
    for (const NeighbourEvent& event : events) {
        if (!event.IsNeighbour() || event.ip != ip || event.time < from || event.time > to)
            continue;
        const bool holds = event.kind == NeighbourEvent::Kind::NeighbourNew && event.mac == mac;
        // A repeated report of the same MAC leaves the running span alone; restarting it would
        // lose the time already held.
        if (holds && !since) since = event.time;
        if (!holds && since) {
            held += event.time - *since;
            since.reset();
        }
    }
    // A span still open after the last event runs to the end of the window.
    if (since) held += to - *since;
    return held;
}

std::expected<NeighbourWatch, std::string> NeighbourWatch::Open(const std::string& netnsName) {
    // The socket belongs to the namespace it was made in; only this thread
    // moves there, and back at once.
    const UniqueFd original(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    const UniqueFd target(::open(("/run/netns/" + netnsName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!original.Valid() || !target.Valid()) {
        return std::unexpected("open the namespaces of " + netnsName + ": " + std::strerror(errno));
    }
    if (::setns(target.Get(), CLONE_NEWNET) != 0) {
        return std::unexpected("setns " + netnsName + ": " + std::strerror(errno));
    }
    // A netlink socket stays with the namespace it was created in, so the thread can go back
    // before the socket is bound and read.
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    // Saved now, because the setns call that follows may overwrite errno before the socket's
    // failure is reported.
    const int made = errno;
    if (::setns(original.Get(), CLONE_NEWNET) != 0) {
        std::perror("NeighbourWatch: setns back");
        std::abort();  // the rest of the test would run in the lab
    }
    if (!socket.Valid()) {
        return std::unexpected(std::string("socket(NETLINK_ROUTE): ") + std::strerror(made));
    }
    // A flood of forged replies must not cost the watch its events.
    const int buffer = 8 << 20;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Subscribing happens before the listener starts and before Open returns, so a change the
    // caller makes right afterwards is already queued on the socket.
    local.nl_groups = RTMGRP_NEIGH | RTMGRP_LINK | RTMGRP_IPV4_ROUTE;
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(std::string("bind RTMGRP_NEIGH|RTMGRP_LINK|RTMGRP_IPV4_ROUTE: ") +
                               std::strerror(errno));
    }
    return NeighbourWatch(std::move(socket));
}

// The thread gets the bare descriptor number and a reference to Shared. Shared lives on the heap
// so that its address stays the same when the watch is moved out of Open.
NeighbourWatch::NeighbourWatch(UniqueFd socket)
    : m_socket(std::move(socket)), m_shared(std::make_unique<Shared>()) {
    m_listener = std::thread(Listen, m_socket.Get(), std::ref(*m_shared));
}

// Moving the thread object does not disturb the running listener. The source is left with a thread
// that is not joinable, which its destructor checks.
NeighbourWatch::NeighbourWatch(NeighbourWatch&& other) noexcept
    : m_socket(std::move(other.m_socket)),
      m_shared(std::move(other.m_shared)),
      m_listener(std::move(other.m_listener)) {}

NeighbourWatch::~NeighbourWatch() {
    // A moved-from watch has no m_shared any more, so this return must come before the stop flag
    // is touched.
    if (!m_listener.joinable()) return;
    m_shared->stop = true;
    // The join has to finish before the members are destroyed, as the listener still uses the
    // socket and Shared until it returns.
    m_listener.join();
}

std::vector<NeighbourEvent> NeighbourWatch::Events() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->events;
}

void NeighbourWatch::Listen(int fd, Shared& shared) {
    alignas(nlmsghdr) char buffer[64 * 1024];
    while (!shared.stop) {
        pollfd entry{fd, POLLIN, 0};
        // The 20 ms timeout bounds how long the destructor waits for the loop to see stop. An
        // event wakes the poll at once, so it does not delay the timestamps.
        if (::poll(&entry, 1, 20) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The time is taken before parsing and before waiting for the mutex, so a reader holding
        // the lock does not shift it. Messages that came in one datagram share this time.
        const auto arrived = WatchClock::now();
        if (got < 0) {
            // ENOBUFS means the kernel dropped notifications. The socket remains usable, so
            // listening goes on, and the flag tells the test that its record has a hole.
            if (errno == ENOBUFS) shared.overflowed = true;
            continue;
        }
        std::vector<NeighbourEvent> parsed;
        int left = static_cast<int>(got);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            std::optional<NeighbourEvent> event;
            if (header->nlmsg_type == RTM_NEWNEIGH || header->nlmsg_type == RTM_DELNEIGH) {
                event = ParseNeighbour(*header);
            } else if (header->nlmsg_type == RTM_NEWLINK || header->nlmsg_type == RTM_DELLINK) {
                event = ParseLink(*header);
            } else if (header->nlmsg_type == RTM_NEWROUTE) {
                event = ParseDefaultRoute(*header);
            }
            // Routes that are not IPv4 defaults and neighbours of other families end here without
            // an event.
            if (!event) continue;
            event->time = arrived;
            parsed.push_back(std::move(*event));
        }
        // The lock covers just the append, so Events never waits for parsing.
        const std::lock_guard lock(shared.mutex);
        shared.events.insert(shared.events.end(), parsed.begin(), parsed.end());
    }
}

}  // namespace wardlyn::lab
