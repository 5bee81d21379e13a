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
    long answerEvery = 1;         // answers one request in this many
    bool announce = false;        // a gratuitous ARP request once it listens
    std::string beaconMac{};      // sends frames of no protocol from this MAC...
    long beaconRate = 0;          // ...this many a second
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

// A full-tunnel VPN on the PC, as a client sets it up: a tun device with
// carrier (held by the returned process), its own address, and a default
// route through it with a lower metric than the LAN's, which stays for the
// tunnel's own packets.
std::expected<LabProcess, std::string> StartVpnTunnel(const NetnsLab& lab);

// The PC sends to the gateway every 10 ms, so its kernel asks for the
// gateway's MAC whenever the entry is missing. Returns once the first echo
// request is built (or ping has given up, as it does without a route to
// the target): from then on the traffic outlives a replug or a link bounce.
LabProcess StartTraffic(const NetnsLab& lab, const std::string& to = kGatewayIp,
                        const std::string& logPath = "/dev/null");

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

// The host sends no IPv6 from now on: no router solicitation, no listener
// report, so that a host told to fall silent sends nothing at all.
CommandResult DisableIpv6(const NetnsLab& lab, Host host);

// The host's kernel answers ARP for its own addresses again.
CommandResult RestoreKernelArp(const NetnsLab& lab, Host host);

// The switch forgets every MAC at once and floods all unicast to every port,
// as a hub or a switch whose table overflowed does.
CommandResult FloodUnicast(const NetnsLab& lab);

// The PC's default route spread over the gateway and the second router on
// the same link (a lab made with SecondGateway::SameLink).
CommandResult RouteOverBothGateways(const NetnsLab& lab);

// The next hop the PC's kernel chooses for an outside address, as the
// program's own lookup finds its gateway; empty when it names none.
std::string KernelChosenHop(const NetnsLab& lab, const std::string& outside = "8.8.8.8");

// How the program's store of gateway MACs is written: one "ADDRESS MAC"
// line per MAC as older versions wrote it, or with its standing and history,
// "ADDRESS MAC corroborated FIRST LAST SIGHTINGS RIVAL".
enum class StoreFormat { AddressAndMac, Corroborated, Trusted };

struct StoredMac {
    std::string ip;
    std::string mac;
};

// Writes the program's store in the lab's state folder, where the programs
// started with NetnsLab::Spawn look; a corroborated record was first seen a
// month before now and last seen now, five times, with no rival.
std::expected<void, std::string> WriteGatewayStore(const NetnsLab& lab,
                                                   const std::vector<StoredMac>& macs,
                                                   StoreFormat format);
// The store's path, and whether the program wrote one.
std::string GatewayStorePath(const NetnsLab& lab);
void RemoveGatewayStore(const NetnsLab& lab);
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
