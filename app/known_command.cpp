#include "app/known_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "arp/address_text.h"
#include "bus/guard_bus_names.h"
#include "platform/state_folder.h"

namespace wardlyn {

namespace {

// The folder systemd makes for the packaged service (StateDirectory=wardlyn).
constexpr const char* kPackagedStateFolder = "/var/lib/wardlyn";

std::string Date(std::uint64_t seconds) {
    if (seconds == 0) return "-";
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr) return "-";
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts) == 0) return "-";
    return text;
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

const char* OptionOf(CommandLine::Mode mode) {
    switch (mode) {
        case CommandLine::Mode::Trust:
            return "--trust";
        case CommandLine::Mode::Forget:
            return "--forget";
        default:
            return "--known";
    }
}

// The service on the system bus, when it holds its name.
class ServiceClient {
public:
    ~ServiceClient() { sd_bus_flush_close_unref(m_bus); }

    static std::optional<ServiceClient> Connect() {
        ServiceClient client;
        if (sd_bus_open_system(&client.m_bus) < 0) return std::nullopt;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        const int r = sd_bus_call_method(client.m_bus, "org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", &error, &reply, "s", bus::kServiceName);
        if (r >= 0) (void)sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (r < 0 || !owned) return std::nullopt;
        // polkit may ask the person at the terminal, through their agent.
        (void)sd_bus_set_allow_interactive_authorization(client.m_bus, 1);
        return client;
    }
    ServiceClient(ServiceClient&& other) noexcept : m_bus(std::exchange(other.m_bus, nullptr)) {}
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    Result<std::vector<KnownRow>> ListKnown() {
        sd_bus_message* reply = nullptr;
        if (auto called = Call("ListKnown", nullptr, nullptr, &reply); !called) {
            return Fail(called.error());
        }
        std::vector<KnownRow> rows;
        int r = sd_bus_message_enter_container(reply, 'a', "(ssstt)");
        while (r > 0) {
            const char* address = nullptr;
            const char* mac = nullptr;
            const char* standing = nullptr;
            KnownRow row;
            r = sd_bus_message_read(reply, "(ssstt)", &address, &mac, &standing, &row.firstSeen,
                                    &row.lastSeen);
            if (r <= 0) break;
            row.address = address;
            row.mac = mac;
            row.standing = standing;
            rows.push_back(std::move(row));
        }
        sd_bus_message_unref(reply);
        if (r < 0) return Fail(ErrorKind::Malformed, "the service's list cannot be read");
        return rows;
    }

    Result<void> Pair(const char* method, std::uint32_t address, const MacAddress& mac) {
        const std::string addressText = Ipv4Text(address).str();
        const std::string macText = ColonMac(mac);
        sd_bus_message* reply = nullptr;
        auto called = Call(method, addressText.c_str(), macText.c_str(), &reply);
        sd_bus_message_unref(reply);
        return called;
    }

private:
    ServiceClient() = default;

    Result<void> Call(const char* method, const char* address, const char* mac,
                      sd_bus_message** reply) {
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(m_bus, &call, bus::kServiceName, bus::kObjectPath,
                                               bus::kInterface, method);
        if (r >= 0 && address != nullptr) r = sd_bus_message_append(call, "ss", address, mac);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // As long as polkit may wait for a password.
        const auto timeout =
            std::chrono::duration_cast<std::chrono::microseconds>(bus::kActionTimeout);
        if (r >= 0)
            r = sd_bus_call(m_bus, call, static_cast<std::uint64_t>(timeout.count()), &error,
                            reply);
        sd_bus_message_unref(call);
        Result<void> done;
        if (r < 0) {
            const bool denied =
                sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
                sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
            const bool unknown =
                error.message &&
                std::string_view(error.message).find("not known") != std::string_view::npos;
            done = Fail(
                denied    ? ErrorKind::PermissionDenied
                : unknown ? ErrorKind::NotFound
                          : ErrorKind::System,
                std::string("the service: ") + (error.message ? error.message : std::strerror(-r)));
        }
        sd_bus_error_free(&error);
        return done;
    }

    sd_bus* m_bus = nullptr;
};

// The store is the service's: a file root writes is given to the folder's
// owner (the service's own user), who must read it on the next start.
void GiveToFolderOwner(const std::string& file) {
    const std::string folder = file.substr(0, file.rfind('/'));
    struct stat owner {};
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid == ::geteuid()) return;
    (void)::fchownat(AT_FDCWD, file.c_str(), owner.st_uid, owner.st_gid, AT_SYMLINK_NOFOLLOW);
}

int Failed(const char* option, const Error& error) {
    std::fprintf(stderr, "wardlyn: %s: %s\n", option, error.Describe().c_str());
    return error.kind == ErrorKind::PermissionDenied ? 77 : 1;
}

int Said(CommandLine::Mode mode, const std::pair<std::uint32_t, MacAddress>& pair,
         bool throughService) {
    const std::string named = Ipv4Text(pair.first).str() + " " + ColonMac(pair.second);
    if (mode == CommandLine::Mode::Trust) {
        std::printf("Trusted %s%s\n", named.c_str(),
                    throughService ? ": the service pins it now if it is the gateway"
                                   : ": the service pins it when it starts");
    } else {
        std::printf("Forgot %s\n", named.c_str());
    }
    return 0;
}

}  // namespace

std::vector<KnownRow> KnownRows(const GatewayKnowledge* knowledge) {
    std::vector<KnownRow> rows;
    if (knowledge == nullptr) return rows;
    for (const auto& [address, mac] : knowledge->AllDeclared()) {
        rows.push_back({Ipv4Text(address).str(), ColonMac(mac), "declared", 0, 0});
    }
    const auto seconds = [](std::int64_t time) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(time, 0));
    };
    for (const KnownMac& record : knowledge->All()) {
        rows.push_back({Ipv4Text(record.address).str(), ColonMac(record.mac),
                        StandingName(record.standing), seconds(record.firstSeen),
                        seconds(record.lastSeen)});
    }
    return rows;
}

std::string KnownTable(const std::vector<KnownRow>& rows) {
    if (rows.empty()) return "No gateway's MAC is known.\n";
    std::string text = Padded("ADDRESS", 16) + Padded("MAC", 19) + Padded("STANDING", 14) +
                       Padded("FIRST SEEN", 22) + "LAST SEEN\n";
    for (const KnownRow& row : rows) {
        // Words from the bus are shown as words, never as terminal controls.
        std::string line = Padded(row.address, 16) + Padded(row.mac, 19) +
                           Padded(row.standing, 14) + Padded(Date(row.firstSeen), 22) +
                           Date(row.lastSeen);
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c < 0x20 || c == 0x7f; }, '?');
        text += line + "\n";
    }
    return text;
}

Result<std::string> ServiceStoreFile() {
    struct stat packaged {};
    if (::secure_getenv("STATE_DIRECTORY") == nullptr &&
        ::stat(kPackagedStateFolder, &packaged) == 0 && S_ISDIR(packaged.st_mode)) {
        return std::string(kPackagedStateFolder) + "/gateways";
    }
    auto folder = ServiceKnowledgeFolder();
    if (!folder) return Fail(folder.error());
    return *folder + "/gateways";
}

int RunKnownCommand(const CommandLine& command) {
    const char* option = OptionOf(command.mode);
    if (auto service = ServiceClient::Connect()) {
        if (command.mode == CommandLine::Mode::Known) {
            auto rows = service->ListKnown();
            if (!rows) return Failed(option, rows.error());
            std::fputs(KnownTable(*rows).c_str(), stdout);
            return 0;
        }
        const char* method = command.mode == CommandLine::Mode::Trust ? "Trust" : "Forget";
        if (auto done = service->Pair(method, command.chosen.first, command.chosen.second); !done) {
            return Failed(option, done.error());
        }
        return Said(command.mode, command.chosen, true);
    }
    // No service: its file, which only root may read or change.
    if (::geteuid() != 0) {
        return Failed(option, Error{ErrorKind::PermissionDenied, 0,
                                    "the service is not running (its bus name is not held), "
                                    "and only root may read or change the MACs it keeps"});
    }
    auto file = ServiceStoreFile();
    if (!file) return Failed(option, file.error());
    GatewayKnowledge knowledge(*file);
    if (command.mode == CommandLine::Mode::Known) {
        std::fputs(KnownTable(KnownRows(&knowledge)).c_str(), stdout);
        std::printf(
            "(from %s: the service is not running; the MACs it is given with "
            "--gateway-mac are not listed)\n",
            file->c_str());
        return 0;
    }
    const Result<void> done = command.mode == CommandLine::Mode::Trust
                                  ? knowledge.Trust(command.chosen.first, command.chosen.second)
                                  : knowledge.Forget(command.chosen.first, command.chosen.second);
    GiveToFolderOwner(*file);
    if (!done) return Failed(option, done.error());
    return Said(command.mode, command.chosen, false);
}

}  // namespace wardlyn
