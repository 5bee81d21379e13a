// The window's view of the service, through QtDBus on a private system bus:
// a stand-in publisher owns the service's name and answers GetAll, sends
// PropertiesChanged and takes the Trust call, so that what the window reads
// of the claimants and what it asks is checked on the wire.

#include "app/dbus_guard_service.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QTest>

#include "bus/guard_bus_names.h"
#include "tests/tools/private_bus.h"

namespace wardlyn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct WireClaimant {
    QString mac, maker;
    QStringList evidence;
};

QDBusArgument& operator<<(QDBusArgument& argument, const WireClaimant& claimant) {
    argument.beginStructure();
    argument << claimant.mac << claimant.maker << claimant.evidence;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, WireClaimant& claimant) {
    argument.beginStructure();
    argument >> claimant.mac >> claimant.maker >> claimant.evidence;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace wardlyn

Q_DECLARE_METATYPE(wardlyn::WireClaimant)

namespace wardlyn {
namespace {

// The service's object as the bus shows it: what the test puts in properties.
class Publisher final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetAll") {
            connection.send(message.createReply(QVariant::fromValue(properties)));
            return true;
        }
        if (message.member() == "Trust") {
            QStringList words;
            for (const QVariant& argument : message.arguments()) words << argument.toString();
            calls.push_back(words.join(' ').toStdString());
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                                     "Not authorized"));
            return true;
        }
        return false;
    }

    QVariantMap properties;
    std::vector<std::string> calls;
};

QVariant Claimants(const QList<WireClaimant>& claimants) {
    return QVariant::fromValue(claimants);
}

class DBusGuardServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may own the service's name on the bus";
        if (std::system("command -v dbus-daemon >/dev/null") != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus)";
        }
        qDBusRegisterMetaType<WireClaimant>();
        qDBusRegisterMetaType<QList<WireClaimant>>();
        char folder[] = "/tmp/wardlyn-dbus-view-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        auto bus = lab::PrivateSystemBus::Start(m_folder);
        ASSERT_TRUE(bus) << bus.error();
        m_bus.emplace(std::move(*bus));
        m_publisherBus.emplace(
            QDBusConnection::connectToBus(QString::fromStdString(m_bus->Address()), "publisher"));
        ASSERT_TRUE(m_publisherBus->isConnected());
        ASSERT_TRUE(m_publisherBus->registerVirtualObject(bus::kObjectPath, &m_publisher));
    }

    void TearDown() override {
        m_view.reset();
        if (m_publisherBus) m_publisherBus->unregisterObject(bus::kObjectPath);
        QDBusConnection::disconnectFromBus("publisher");
        QDBusConnection::disconnectFromBus("window");
        m_bus.reset();
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }

    DBusGuardService& Start() {
        EXPECT_TRUE(m_publisherBus->registerService(bus::kServiceName));
        m_view = std::make_unique<DBusGuardService>(
            QDBusConnection::connectToBus(QString::fromStdString(m_bus->Address()), "window"));
        m_view->SetOnChange([this] { ++m_changes; });
        return *m_view;
    }

    fs::path m_folder;
    std::optional<lab::PrivateSystemBus> m_bus;
    std::optional<QDBusConnection> m_publisherBus;
    Publisher m_publisher;
    std::unique_ptr<DBusGuardService> m_view;
    int m_changes = 0;
};

TEST_F(DBusGuardServiceTest, ReadsTheClaimantsAndAsksForTrust) {
    m_publisher.properties = {
        {"State", "conflict"},
        {"Gateway", "192.0.2.1"},
        {"Claimants",
         Claimants({{"02:00:5e:00:02:01", "Intel Corporate", {"pinned", "corroborated"}},
                    {"02:ba:d0:ba:d0:66", "", {"announced"}}})},
    };
    DBusGuardService& view = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_changes > 0; }, 5000));
    EXPECT_EQ(view.Status().state, "conflict");
    using Claimant = bus::GuardStatus::Claimant;
    EXPECT_THAT(
        view.Status().claimants,
        ElementsAre(Claimant{"02:00:5e:00:02:01", "Intel Corporate", {"pinned", "corroborated"}},
                    Claimant{"02:ba:d0:ba:d0:66", "", {"announced"}}));

    // A change: a maker's name longer than a line is cut, a claimant list of
    // another shape is no claimants at all.
    const auto changed = [&](const QVariantMap& properties) {
        QDBusMessage signal = QDBusMessage::createSignal(
            bus::kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        signal << QString(bus::kInterface) << properties << QStringList();
        const int before = m_changes;
        ASSERT_TRUE(m_publisherBus->send(signal));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_changes > before; }, 5000));
    };
    changed({{"Claimants", Claimants({{"02:00:5e:00:02:01", QString(500, 'x'), {}}})}});
    ASSERT_EQ(view.Status().claimants.size(), 1u);
    EXPECT_EQ(view.Status().claimants[0].maker, std::string(80, 'x'));
    changed({{"Claimants", QStringList{"02:00:5e:00:02:01"}}});
    EXPECT_TRUE(view.Status().claimants.empty());

    std::optional<bus::GuardAnswer> answer;
    view.Trust("192.0.2.1", "02:00:5e:00:02:01",
               [&](const bus::GuardAnswer& given) { answer = given; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_THAT(m_publisher.calls, ElementsAre("192.0.2.1 02:00:5e:00:02:01"));
    EXPECT_EQ(answer->detail, "Not authorized");
}

}  // namespace
}  // namespace wardlyn
