#include "tests/tools/lab_operations.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fixtures/test_files.h"

namespace wardlyn::lab {

std::expected<LabProcess, std::string> StartResponder(const NetnsLab& lab, Host host,
                                                      const ResponderOptions& options,
                                                      const std::string& logPath) {
    std::vector<std::string> argv{WARDLYN_ARP_RESPONDER, "--interface", kHostInterface, "--ip",
                                  options.ip};
    if (!options.mac.empty()) argv.insert(argv.end(), {"--mac", options.mac});
    if (options.delayUs > 0)
        argv.insert(argv.end(), {"--delay-us", std::to_string(options.delayUs)});
    if (options.silent) argv.push_back("--silent");
    if (options.retriesOnly) argv.push_back("--retries-only");
    if (options.broadcastsOnly) argv.push_back("--broadcasts-only");
    if (options.floodRate > 0) {
        argv.insert(argv.end(), {"--flood-rate", std::to_string(options.floodRate),
                                 "--flood-target", options.floodTarget});
    }
    if (options.distinctMacs) argv.push_back("--distinct-macs");
    if (options.answerEvery > 1)
        argv.insert(argv.end(), {"--answer-every", std::to_string(options.answerEvery)});
    if (options.announce) argv.push_back("--announce");
    if (options.beaconRate > 0) {
        argv.insert(argv.end(), {"--beacon-mac", options.beaconMac, "--beacon-rate",
                                 std::to_string(options.beaconRate)});
    }

    // The responder says "ready" once it listens; a private log tells us.
    const std::string log = logPath == "/dev/null"
                                ? std::filesystem::temp_directory_path().string() +
                                      "/arp-responder-" + std::to_string(::getpid()) + "-" +
                                      lab.Ns(host) + ".log"
                                : logPath;
    std::remove(log.c_str());
    LabProcess process = lab.Spawn(host, argv, log);
    if (!process.Started()) return std::unexpected("could not start " + argv[0]);
    const bool ready = testing::WaitFor(
        [&] { return testing::ReadFile(log).find("ready\n") != std::string::npos; },
        std::chrono::seconds(5), std::chrono::milliseconds(5));
    const std::string said = testing::ReadFile(log);
    if (logPath == "/dev/null") std::remove(log.c_str());
    if (!ready) return std::unexpected("arp_responder did not start: " + said);
    return process;
}

CommandResult SilenceKernelArp(const NetnsLab& lab, Host host) {
    return lab.RunIn(host, "sysctl -qw net.ipv4.conf.all.arp_ignore=8");
}

std::expected<LabProcess, std::string> MakeGatewaySlow(const NetnsLab& lab,
                                                       std::chrono::microseconds delay,
                                                       Host gateway, const std::string& logPath) {
    if (const auto silenced = SilenceKernelArp(lab, gateway); !silenced.Succeeded()) {
        return std::unexpected("arp_ignore=8 failed in " + lab.Ns(gateway));
    }
    return StartResponder(lab, gateway, {.ip = NetnsLab::IpOf(gateway), .delayUs = delay.count()},
                          logPath);
}

std::expected<LabProcess, std::string> StartFastAttacker(const NetnsLab& lab,
                                                         const std::string& claimedMac,
                                                         const std::string& logPath) {
    return StartResponder(lab, Host::Attacker, {.ip = kGatewayIp, .mac = claimedMac}, logPath);
}

std::vector<std::chrono::steady_clock::time_point> AnswersSent(const std::string& logPath) {
    std::vector<std::chrono::steady_clock::time_point> sent;
    std::string said = testing::ReadFile(logPath);
    said.erase(said.find_last_of('\n') + 1);  // a line still being written
    std::istringstream lines(said);
    std::string word;
    long long ns = 0;
    while (lines >> word) {
        if (word == "answer" && lines >> ns) {
            sent.emplace_back(std::chrono::nanoseconds(ns));
        }
    }
    return sent;
}

std::expected<LabProcess, std::string> StartVpnTunnel(const NetnsLab& lab) {
    LabProcess holder = lab.Spawn(Host::Pc, {WARDLYN_TUN_HOLDER, "tun0"});
    if (!holder.Started()) return std::unexpected("tun_holder did not start");
    // The device exists once the holder has attached it.
    for (int tries = 0; !lab.RunIn(Host::Pc, "ip link show tun0 >/dev/null 2>&1").Succeeded();
         ++tries) {
        if (tries == 200) return std::unexpected("tun0 never appeared");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto routed = lab.RunIn(
        Host::Pc, std::string("ip addr add 10.8.0.2/24 dev tun0 && ip link set tun0 up && "
                              "ip route del default && ip route add default via ") +
                      kGatewayIp + " dev " + kHostInterface +
                      " metric 100 && ip route add default dev tun0 metric 50");
    if (!routed.Succeeded()) return std::unexpected("the tunnel's routes failed");
    return holder;
}

std::expected<LabProcess, std::string> StartRedirectableFlow(const NetnsLab& lab) {
    const auto accepting =
        lab.RunIn(Host::Pc, std::string("sysctl -qw net.ipv4.conf.all.accept_redirects=1 "
                                        "net.ipv4.conf.all.shared_media=1 net.ipv4.conf.") +
                                kHostInterface + ".accept_redirects=1 net.ipv4.conf." +
                                kHostInterface + ".shared_media=1");
    if (!accepting.Succeeded()) return std::unexpected("the PC would not take redirects");
    LabProcess flow = lab.Spawn(
        Host::Pc, {WARDLYN_ICMP_REDIRECT, "flow", kPcIp, std::to_string(kRedirectedFlowPort),
                   kRedirectedIp, std::to_string(kRedirectedPeerPort)});
    if (!flow.Started()) return std::unexpected("icmp_redirect flow did not start");
    // A redirect that quotes the flow is taken only once its socket is there.
    const std::string connected = "ss -Hun state connected src " + std::string(kPcIp) + ":" +
                                  std::to_string(kRedirectedFlowPort) + " | grep -q .";
    for (int tries = 0; !lab.RunIn(Host::Pc, connected).Succeeded(); ++tries) {
        if (tries == 200) return std::unexpected("the PC's flow never connected");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return flow;
}

std::expected<void, std::string> ForgeRedirect(const NetnsLab& lab, int count) {
    const CommandResult sent =
        lab.RunIn(Host::Attacker, ShellQuote(WARDLYN_ICMP_REDIRECT) + " forge " + kGatewayIp + " " +
                                      kPcIp + " " + kAttackerIp + " " + kPcIp + " " +
                                      std::to_string(kRedirectedFlowPort) + " " + kRedirectedIp +
                                      " " + std::to_string(kRedirectedPeerPort) + " " +
                                      std::to_string(count) + " 100");
    if (!sent.Succeeded()) return std::unexpected("icmp_redirect forge failed: " + sent.output);
    return {};
}

std::string RouteTo(const NetnsLab& lab, const std::string& ip) {
    std::string route = lab.RunIn(Host::Pc, "ip -4 -o route get " + ShellQuote(ip)).output;
    while (!route.empty() && route.back() == '\n') route.pop_back();
    return route;
}

bool RoutedVia(const NetnsLab& lab, const std::string& via, const std::string& ip) {
    return (" " + RouteTo(lab, ip) + " ").find(" via " + via + " ") != std::string::npos;
}

bool RouteRedirected(const NetnsLab& lab, const std::string& ip) {
    return RouteTo(lab, ip).find("redirected") != std::string::npos;
}

namespace {

// The ICMP echo requests the PC's kernel has built, or -1 when unread.
long long EchoesSent(const NetnsLab& lab) {
    std::istringstream lines(lab.RunIn(Host::Pc, "cat /proc/net/snmp").output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Icmp: ")) continue;
        std::istringstream words(line.substr(6));
        if (names.empty()) {
            for (std::string name; words >> name;) names.push_back(name);
            continue;
        }
        long long value = 0;
        for (const std::string& name : names) {
            if (!(words >> value)) return -1;
            if (name == "OutEchos") return value;
        }
        return -1;
    }
    return -1;
}

}  // namespace

LabProcess StartTraffic(const NetnsLab& lab, const std::string& to, const std::string& logPath) {
    const long long before = EchoesSent(lab);
    LabProcess ping = lab.Spawn(Host::Pc, {"ping", "-q", "-i", "0.01", "-W", "1", to}, logPath);
    // ping finds its source address once, as it starts, through a route to
    // the target, and gives up when there is none; once it sends, it keeps
    // sending through links that go and routes that come back. A caller that
    // takes the PC's link away next must not do so while it starts.
    (void)testing::WaitFor([&] { return ping.Exited() || EchoesSent(lab) > before; },
                           std::chrono::seconds(10), std::chrono::milliseconds(5));
    return ping;
}

CommandResult SetLink(const NetnsLab& lab, Host host, bool up, const std::string& interface) {
    return lab.RunIn(host, "ip link set dev " + ShellQuote(interface) + (up ? " up" : " down"));
}

std::expected<void, std::string> BounceLink(const NetnsLab& lab) {
    if (!SetLink(lab, Host::Pc, false).Succeeded()) return std::unexpected("link down failed");
    if (!SetLink(lab, Host::Pc, true).Succeeded()) return std::unexpected("link up failed");
    if (!MoveDefaultRoute(lab, kGatewayIp).Succeeded()) {
        return std::unexpected("default route not given again");
    }
    return {};
}

std::expected<void, std::string> ReplugPcAdapter(const NetnsLab& lab) {
    const std::string& pc = lab.Ns(Host::Pc);
    const std::string& sw = lab.Ns(Host::Switch);
    const std::vector<std::string> commands{
        "ip -n " + pc + " link del dev " + kHostInterface,
        "ip -n " + sw + " link add name pc type veth peer name " + kHostInterface + " netns " + pc,
        "ip -n " + sw + " link set dev pc master br0 up",
        "ip -n " + pc + " addr add " + kPcIp + "/24 dev " + kHostInterface,
        "ip -n " + pc + " link set dev " + kHostInterface + " up",
        "ip -n " + pc + " route replace default via " + kGatewayIp + " dev " + kHostInterface,
    };
    for (const std::string& command : commands) {
        const CommandResult result = RunShell(command + " 2>&1");
        if (!result.Succeeded()) return std::unexpected(command + ": " + result.output);
    }
    return {};
}

CommandResult MoveDefaultRoute(const NetnsLab& lab, const std::string& via) {
    return lab.RunIn(Host::Pc,
                     "ip route replace default via " + ShellQuote(via) + " dev " + kHostInterface);
}

CommandResult RouteThroughNexthop(const NetnsLab& lab, const std::string& via) {
    return lab.RunIn(Host::Pc,
                     "sysctl -qw net.ipv4.nexthop_compat_mode=0 && "
                     "ip nexthop add id 10 via " +
                         ShellQuote(via) + " dev " + kHostInterface +
                         " && ip route replace default nhid 10");
}

CommandResult ChangeMac(const NetnsLab& lab, Host host, const std::string& mac) {
    return lab.RunIn(
        host, std::string("ip link set dev ") + kHostInterface + " address " + ShellQuote(mac));
}

CommandResult DisableIpv6(const NetnsLab& lab, Host host) {
    return lab.RunIn(host,
                     "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                     "net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.eth0.disable_ipv6=1");
}

CommandResult RestoreKernelArp(const NetnsLab& lab, Host host) {
    return lab.RunIn(host, "sysctl -qw net.ipv4.conf.all.arp_ignore=0");
}

CommandResult FloodUnicast(const NetnsLab& lab) {
    return lab.RunIn(Host::Switch, "ip link set dev br0 type bridge ageing_time 0");
}

CommandResult RouteOverBothGateways(const NetnsLab& lab) {
    return lab.RunIn(Host::Pc, std::string("ip route replace default nexthop via ") + kGatewayIp +
                                   " dev " + kHostInterface + " nexthop via " + kSecondGatewayIp +
                                   " dev " + kHostInterface);
}

std::string KernelChosenHop(const NetnsLab& lab, const std::string& outside) {
    // "8.8.8.8 via 192.0.2.2 dev eth0 src 192.0.2.10 uid 0"
    const CommandResult route = lab.RunIn(Host::Pc, "ip -4 route get " + ShellQuote(outside));
    std::istringstream words(route.output);
    for (std::string word; words >> word;) {
        if (word == "via" && words >> word) return word;
    }
    return {};
}

std::string GatewayStorePath(const NetnsLab& lab) {
    return lab.StateFolder() + "/wardlyn/gateways";
}

void RemoveGatewayStore(const NetnsLab& lab) {
    std::error_code ignored;
    std::filesystem::remove(GatewayStorePath(lab), ignored);
}

std::expected<void, std::string> WriteGatewayStore(const NetnsLab& lab,
                                                   const std::vector<StoredMac>& macs,
                                                   StoreFormat format) {
    const std::filesystem::path path = GatewayStorePath(lab);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected("mkdir " + path.parent_path().string() + ": " + error.message());
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long monthAgo = now - 30LL * 24 * 3600;
    std::string text;
    for (const StoredMac& stored : macs) {
        text += stored.ip + " " + stored.mac;
        if (format == StoreFormat::Corroborated) {
            text +=
                " corroborated " + std::to_string(monthAgo) + " " + std::to_string(now) + " 5 0";
        } else if (format == StoreFormat::Trusted) {
            // A person's word, as `wardlyn --trust` writes it.
            text += " trusted " + std::to_string(now) + " " + std::to_string(now) + " 1 0";
        }
        text += "\n";
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return std::unexpected("cannot write " + path.string());
    const bool written = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !written) return std::unexpected("cannot write " + path.string());
    return {};
}

CommandResult DeleteNeighbour(const NetnsLab& lab, const std::string& ip) {
    return lab.RunIn(Host::Pc, "ip neigh del " + ShellQuote(ip) + " dev " + kHostInterface);
}

CommandResult FlushNeighbours(const NetnsLab& lab) {
    return lab.RunIn(Host::Pc, "ip neigh flush nud all");
}

}  // namespace wardlyn::lab
