#pragma once

// What happens to a PC's network in ordinary life, and what an attacker on
// its segment does, as operations on a lab: a gateway slow to answer ARP, an
// attacker that answers at once or floods, the link going down and up, the
// adapter replugged, the default route moved, a router replaced.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "tests/tools/netns_lab.h"

namespace wardlyn::lab {

// What an arp_responder answers for, and how.
struct ResponderOptions {
    std::string ip{};             // the address it claims
    std::string mac{};            // the sender MAC it claims ("zero", ...); its own when empty
    long delayUs = 0;             // between a request and its answer
    bool silent = false;          // answers no request
    bool retriesOnly = false;     // answers only a request that follows another within 1.5 s
    bool broadcastsOnly = false;  // answers only broadcast requests
    long floodRate = 0;           // forged replies a second
    std::string floodTarget{};    // whom the flood addresses
    bool distinctMacs = false;    // a new sender MAC for every flood frame
};

// Runs the lab's ARP answers for a host in user space; stopped when it goes.
std::expected<LabProcess, std::string> StartResponder(const NetnsLab& lab, Host host,
                                                      const ResponderOptions& options,
                                                      const std::string& logPath = "/dev/null");

// The host's kernel stops answering ARP requests for its own addresses
// (arp_ignore=8), so that a responder can answer late in its place.
CommandResult SilenceKernelArp(const NetnsLab& lab, Host host);

// A gateway that answers ARP only after delay, from its own MAC.
std::expected<LabProcess, std::string> MakeGatewaySlow(const NetnsLab& lab,
                                                       std::chrono::microseconds delay,
                                                       Host gateway = Host::Gateway,
                                                       const std::string& logPath = "/dev/null");

// An attacker that claims the gateway's address with its own MAC the moment
// it hears a request for it.
std::expected<LabProcess, std::string> StartFastAttacker(const NetnsLab& lab,
                                                         const std::string& claimedMac = {},
                                                         const std::string& logPath = "/dev/null");

// When a responder that logs to logPath sent its answers, on the clock of
// std::chrono::steady_clock.
std::vector<std::chrono::steady_clock::time_point> AnswersSent(const std::string& logPath);

// The PC sends to the gateway every 10 ms, so its kernel asks for the
// gateway's MAC whenever the entry is missing.
// A full-tunnel VPN on the PC, as a client sets it up: a tun device with
// carrier (held by the returned process), its own address, and a default
// route through it with a lower metric than the LAN's, which stays for the
// tunnel's own packets.
std::expected<LabProcess, std::string> StartVpnTunnel(const NetnsLab& lab);

LabProcess StartTraffic(const NetnsLab& lab, const std::string& to = kGatewayIp);

CommandResult SetLink(const NetnsLab& lab, Host host, bool up,
                      const std::string& interface = kHostInterface);

// The PC's link goes down and comes back, and its default route is given
// again, as a DHCP client does: the kernel deletes the routes of a link that
// goes down.
std::expected<void, std::string> BounceLink(const NetnsLab& lab);

// Deletes the PC's eth0 and plugs in a new one under the same name: a new
// interface index, with the PC's address and default route given again.
std::expected<void, std::string> ReplugPcAdapter(const NetnsLab& lab);

// The PC's default route now goes through another router.
CommandResult MoveDefaultRoute(const NetnsLab& lab, const std::string& via);

// The default route through a nexthop object, which the kernel reports only
// as RTA_NH_ID once nexthop_compat_mode is off.
CommandResult RouteThroughNexthop(const NetnsLab& lab, const std::string& via = kGatewayIp);

// Another router at the same address: the host's interface gets a new MAC.
CommandResult ChangeMac(const NetnsLab& lab, Host host, const std::string& mac);

// A host beyond the gateway that the PC talks to by UDP, from a fixed port,
// and whose route a forged redirect moves.
inline constexpr const char* kRedirectedIp = "10.98.0.1";
inline constexpr int kRedirectedFlowPort = 40000;
inline constexpr int kRedirectedPeerPort = 9;

// The PC takes redirects as Debian 12 does (accept_redirects and
// shared_media on) and holds its flow to kRedirectedIp (the returned
// process) for a redirect to quote.
std::expected<LabProcess, std::string> StartRedirectableFlow(const NetnsLab& lab);
// The attacker sends the PC count host redirects in the gateway's name,
// 100 ms apart: "for kRedirectedIp, use me", quoting the PC's flow.
std::expected<void, std::string> ForgeRedirect(const NetnsLab& lab, int count = 5);
// The PC's route to ip as `ip route get` tells it, on one line.
std::string RouteTo(const NetnsLab& lab, const std::string& ip = kRedirectedIp);
// Whether that route goes through via, and whether it is a redirect's.
bool RoutedVia(const NetnsLab& lab, const std::string& via, const std::string& ip = kRedirectedIp);
bool RouteRedirected(const NetnsLab& lab, const std::string& ip = kRedirectedIp);

CommandResult DeleteNeighbour(const NetnsLab& lab, const std::string& ip = kGatewayIp);
CommandResult FlushNeighbours(const NetnsLab& lab);

}  // namespace wardlyn::lab
