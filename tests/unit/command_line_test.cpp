#include "app/command_line.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace wardlyn {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLineTest, ChoosesTheMode) {
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string target;
        std::string folder = {};
    };
    const Case cases[] = {
        {{"wardlyn"}, Mode::Normal, ""},
        {{"wardlyn", "/opt/Ward lyn/wardlyn"}, Mode::Update, "/opt/Ward lyn/wardlyn"},
        {{"wardlyn", "/opt/wardlyn", "/tmp/wardlyn-1a2b3c"},
         Mode::Update,
         "/opt/wardlyn",
         "/tmp/wardlyn-1a2b3c"},
        {{"wardlyn", "/opt/wardlyn", "/tmp/x", "extra", "--headless"},
         Mode::Update,
         "/opt/wardlyn",
         "/tmp/x"},
        {{"wardlyn", "relative name"}, Mode::Update, "relative name"},
        {{"wardlyn", "--headless"}, Mode::Headless, ""},
        {{"wardlyn", "--list"}, Mode::List, ""},
        {{"wardlyn", "--unpin"}, Mode::Unpin, ""},
        {{"wardlyn", "--known"}, Mode::Known, ""},
        {{"wardlyn", "--help"}, Mode::Help, ""},
        {{"wardlyn", "--version"}, Mode::Version, ""},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.mode, c.mode) << c.arguments.back();
        EXPECT_EQ(parsed.updateTarget, c.target) << c.arguments.back();
        EXPECT_EQ(parsed.updateFolder, c.folder) << c.arguments.back();
    }
}

TEST(CommandLineTest, RejectsWhatIsNoOption) {
    // Some rows hold valid options in a wrong combination: two modes at once, a metrics file
    // without --headless, or a value that is absent or empty.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"wardlyn", "--frobnicate"},
             // A single dash is an option too, never a file to update: Qt's
             // own options load code and must not reach anything.
             {"wardlyn", "-h"},
             {"wardlyn", "-"},
             {"wardlyn", "-platformpluginpath", "/tmp/x", "-platform", "x"},
             {"wardlyn", "-style=x"},
             {"wardlyn", "--"},
             {"wardlyn", "--headless", "--list"},
             {"wardlyn", "--headless", "--metrics-file"},
             {"wardlyn", "--headless", "--metrics-file", ""},
             {"wardlyn", "--headless", "--metrics-file", "/run/a.prom", "extra"},
             {"wardlyn", "--list", "--metrics-file", "/run/a.prom"},
             {"wardlyn", "--list", "/opt/wardlyn"},
         }) {
        const CommandLine parsed = ParseCommandLine(arguments);
        // Each row has at least two elements, so index 1 exists.
        EXPECT_EQ(parsed.mode, Mode::Invalid) << arguments[1];
        EXPECT_FALSE(parsed.error.empty());
    }
}

// The service's options come from a file the administrator edits: the error
// names the word that is wrong, so that one journal line is enough.
TEST(CommandLineTest, HeadlessNamesTheWordItRefuses) {
    struct Case {
        std::vector<std::string> arguments;
        const char* named;
    };
    const Case cases[] = {
        {{"wardlyn", "--headless", "--metrics-fle", "/run/a.prom"}, "'--metrics-fle'"},
        {{"wardlyn", "--headless", "--bus", "--leave-pin"}, "'--leave-pin'"},
        {{"wardlyn", "--headless", "--gateway-mac", "192.0.2.1"}, "'--gateway-mac 192.0.2.1'"},
        {{"wardlyn", "--headless", "--metrics-file"}, "'--metrics-file'"},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.mode, Mode::Invalid) << c.named;
        EXPECT_THAT(parsed.error, ::testing::HasSubstr(c.named));
    }
}

TEST(CommandLineTest, HeadlessTakesAMetricsFile) {
    const CommandLine parsed =
        ParseCommandLine({"wardlyn", "--headless", "--metrics-file", "/var/lib/node/wardlyn.prom"});
    EXPECT_EQ(parsed.mode, Mode::Headless);
    EXPECT_EQ(parsed.metricsFile, "/var/lib/node/wardlyn.prom");
}

// The administrator's word on a gateway's MAC, as many as there are
// gateways, in any order with the metrics file; anything but an IPv4
// address and a unicast MAC is refused.
TEST(CommandLineTest, HeadlessTakesDeclaredGatewayMacs) {
    // The two MACs use different notations, colons with lower case and dashes with upper case, and
    // both must parse to plain bytes.
    const CommandLine parsed =
        ParseCommandLine({"wardlyn", "--headless", "--gateway-mac", "192.0.2.1=02:00:5e:00:02:01",
                          "--leave-pins", "--metrics-file", "/run/a.prom", "--gateway-mac",
                          "198.51.100.1=02-00-5E-00-02-02", "--bus"});
    // Stops here on a refusal and prints the parser's reason, since the checks below would only
    // repeat the failure.
    ASSERT_EQ(parsed.mode, Mode::Headless) << parsed.error;
    EXPECT_TRUE(parsed.leavePins);
    EXPECT_TRUE(parsed.offerBus);
    // Both switches stay off unless they are given.
    EXPECT_FALSE(ParseCommandLine({"wardlyn", "--headless"}).leavePins);
    EXPECT_FALSE(ParseCommandLine({"wardlyn", "--headless"}).offerBus);
    EXPECT_EQ(parsed.metricsFile, "/run/a.prom");
    // Must be an ASSERT, because the next lines index the vector.
    ASSERT_EQ(parsed.declaredGateways.size(), 2u);
    EXPECT_EQ(parsed.declaredGateways[0].first, htonl(0xC0000201));
    EXPECT_EQ(parsed.declaredGateways[0].second, (MacAddress{0x02, 0x00, 0x5e, 0x00, 0x02, 0x01}));
    EXPECT_EQ(parsed.declaredGateways[1].second, (MacAddress{0x02, 0x00, 0x5e, 0x00, 0x02, 0x02}));

    for (const char* value :
         {"192.0.2.1", "192.0.2.1=", "=02:00:5e:00:02:01", "192.0.2=02:00:5e:00:02:01",
          "192.0.2.1=02:00:5e:00:02", "192.0.2.1=02:00:5e:00:02:01:00",
          "192.0.2.1=ff:ff:ff:ff:ff:ff", "192.0.2.1=01:00:5e:00:00:01",
          "192.0.2.1=00:00:00:00:00:00", "0.0.0.0=02:00:5e:00:02:01", "192.0.2.1=0g:00:5e:00:02:01",
          "192.0.2.1=02:00:5e:00:02:01 "}) {
        const CommandLine refused =
            ParseCommandLine({"wardlyn", "--headless", "--gateway-mac", value});
        EXPECT_EQ(refused.mode, Mode::Invalid) << value;
        // The message has to name the option, so the user can tell which argument was refused.
        EXPECT_THAT(refused.error, ::testing::HasSubstr("--gateway-mac")) << value;
    }
    EXPECT_EQ(ParseCommandLine({"wardlyn", "--headless", "--gateway-mac"}).mode, Mode::Invalid);
    // A second metrics file is an error rather than a silent override, while --gateway-mac may be
    // repeated.
    EXPECT_EQ(
        ParseCommandLine({"wardlyn", "--headless", "--metrics-file", "/a", "--metrics-file", "/b"})
            .mode,
        Mode::Invalid);
}

// A person's word on a gateway's MAC: one IP=MAC, as --gateway-mac takes it.
TEST(CommandLineTest, TrustAndForgetTakeOneAddressAndUnicastMac) {
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
    };
    const Case cases[] = {
        {{"wardlyn", "--trust", "192.0.2.1=02:00:5e:00:02:fe"}, Mode::Trust},
        {{"wardlyn", "--forget", "192.0.2.1=02-00-5E-00-02-FE"}, Mode::Forget},
        {{"wardlyn", "--trust"}, Mode::Invalid},
        {{"wardlyn", "--trust", ""}, Mode::Invalid},
        {{"wardlyn", "--trust", "192.0.2.1"}, Mode::Invalid},
        {{"wardlyn", "--trust", "192.0.2.1=01:00:5e:00:00:01"}, Mode::Invalid},  // multicast
        {{"wardlyn", "--trust", "192.0.2.1=ff:ff:ff:ff:ff:ff"}, Mode::Invalid},
        {{"wardlyn", "--trust", "0.0.0.0=02:00:5e:00:02:fe"}, Mode::Invalid},
        {{"wardlyn", "--trust", "192.0.2.300=02:00:5e:00:02:fe"}, Mode::Invalid},
        {{"wardlyn", "--trust", "192.0.2.1=02:00:5e:00:02:fe:00"}, Mode::Invalid},
        {{"wardlyn", "--trust", std::string(100000, '1') + "=02:00:5e:00:02:fe"}, Mode::Invalid},
        {{"wardlyn", "--forget", "192.0.2.1=02:00:5e:00:02:fe", "extra"}, Mode::Invalid},
        {{"wardlyn", "--known", "192.0.2.1"}, Mode::Invalid},
        {{"wardlyn", "--headless", "--trust", "192.0.2.1=02:00:5e:00:02:fe"}, Mode::Invalid},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = ParseCommandLine(c.arguments);
        const std::string named = c.arguments.size() > 2 ? c.arguments[2].substr(0, 40) : "";
        EXPECT_EQ(parsed.mode, c.mode) << c.arguments[1] << " " << named;
        if (c.mode == Mode::Invalid) {
            EXPECT_FALSE(parsed.error.empty()) << named;
            continue;
        }
        EXPECT_EQ(parsed.chosen.first, ::inet_addr("192.0.2.1"));
        EXPECT_EQ(parsed.chosen.second, (MacAddress{0x02, 0x00, 0x5E, 0x00, 0x02, 0xFE}));
    }
}

TEST(CommandLineTest, RaisedCapabilitiesRefuseTheKnownGatewaysCommands) {
    for (const CommandLine& command :
         {ParseCommandLine({"wardlyn", "--known"}),
          ParseCommandLine({"wardlyn", "--trust", "192.0.2.1=02:00:5e:00:02:fe"}),
          ParseCommandLine({"wardlyn", "--forget", "192.0.2.1=02:00:5e:00:02:fe"})}) {
        EXPECT_THAT(RefusedWithRaisedCapabilities(command),
                    ::testing::HasSubstr("refused with raised capabilities"));
    }
}

TEST(CommandLineTest, UsageNamesTheKnownGatewaysCommands) {
    const std::string usage = UsageText("wardlyn");
    for (const char* option : {"--known", "--trust IP=MAC", "--forget IP=MAC"}) {
        EXPECT_THAT(usage, ::testing::HasSubstr(option));
    }
}

// With raised capabilities the caller may not choose a pin; every other
// option of the service stays theirs.
TEST(CommandLineTest, RaisedCapabilitiesRefuseADeclaredGatewayMac) {
    const CommandLine declared = ParseCommandLine(
        {"wardlyn", "--headless", "--bus", "--gateway-mac", "192.0.2.1=02:00:5e:00:02:01"});
    EXPECT_THAT(RefusedWithRaisedCapabilities(declared),
                ::testing::HasSubstr("'--gateway-mac' is refused with raised capabilities"));
    for (const CommandLine& allowed :
         {ParseCommandLine({"wardlyn", "--headless"}),
          ParseCommandLine({"wardlyn", "--headless", "--metrics-file", "/run/a.prom", "--bus"}),
          ParseCommandLine({"wardlyn", "--list"})}) {
        EXPECT_EQ(RefusedWithRaisedCapabilities(allowed), "");
    }
}

TEST(CommandLineTest, UpdateModeNeedsAnExistingRegularFile) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::filesystem::path file = folder / ("wardlyn-target-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is checked.
    std::ofstream(file) << "program";
    const std::filesystem::path link = file.string() + ".link";
    std::filesystem::create_symlink(file, link);

    EXPECT_TRUE(CheckUpdateTarget(file));
    EXPECT_TRUE(CheckUpdateTarget(link)) << "the installed path may be a link to the program";
    EXPECT_FALSE(CheckUpdateTarget(folder));
    EXPECT_FALSE(CheckUpdateTarget(file.string() + ".missing"));
    // This path exists but is a character device, so a check for existence alone would let it
    // through.
    EXPECT_FALSE(CheckUpdateTarget("/dev/null"));
    EXPECT_FALSE(CheckUpdateTarget(""));

    // EXPECT carries on after a failure, so a failed check still reaches this clean-up. Removing
    // the link leaves its target alone, hence the second call.
    std::filesystem::remove(link);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace wardlyn
