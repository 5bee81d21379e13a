#include "app/dbus_guard_service.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include "bus/guard_bus_names.h"

namespace wardlyn {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// polkit may ask the user for a password: the call waits as long as a
// person may take, not the bus's 25 seconds (and the service waits as long
// for polkit).
constexpr int kActionTimeoutMs = static_cast<int>(bus::kActionTimeout.count());

// These names are sent over the bus as they stand, so they must match the methods that the service
// offers. The empty string is reached only by a value outside the enumeration.
const char* MethodOf(GuardAction action) {
    switch (action) {
        case GuardAction::Protect:
            return "Protect";
        case GuardAction::Lift:
            return "Lift";
        case GuardAction::Clear:
            return "Clear";
    }
    return "";
}

// A publisher may say anything: a screenful of claimants is plenty, and a
// maker's name longer than a line is cut.
constexpr int kClaimantsShown = 16;
constexpr int kEvidenceShown = 16;
constexpr int kTextShown = 80;  // characters

std::string Bounded(const QString& text) {
    return text.left(kTextShown).toStdString();
}

// The Claimants property, a(ssas); anything of another shape is no claimant.
std::vector<bus::GuardStatus::Claimant> ClaimantsOf(const QVariant& value) {
    std::vector<bus::GuardStatus::Claimant> claimants;
    if (!value.canConvert<QDBusArgument>()) return claimants;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != "a(ssas)") return claimants;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString mac, maker;
        QStringList evidence;
        argument.beginStructure();
        argument >> mac >> maker >> evidence;
        argument.endStructure();
        if (std::ssize(claimants) >= kClaimantsShown) continue;
        bus::GuardStatus::Claimant claimant{Bounded(mac), Bounded(maker), {}};
        for (const QString& token : evidence.mid(0, kEvidenceShown)) {
            claimant.evidence.push_back(Bounded(token));
        }
        claimants.push_back(std::move(claimant));
    }
    argument.endArray();
    return claimants;
}

}  // namespace

// The parameter does not hide the namespace bus, since a name before "::" is never looked up among
// variables. It has been moved from, so the body uses m_bus.
DBusGuardService::DBusGuardService(QDBusConnection bus) : m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) return;  // no system bus: never a service
    // Both subscriptions are made before the presence query; the other way round, a service
    // starting in between would go unnoticed.
    auto* watcher = new QDBusServiceWatcher(bus::kServiceName, m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusGuardService::OnOwnerChanged);
    m_bus.connect(bus::kServiceName, bus::kObjectPath, kPropertiesInterface, "PropertiesChanged",
                  this, SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    // Whether it runs now: the one call that waits, once, at the start.
    m_present = m_bus.interface()->isServiceRegistered(bus::kServiceName).value();
    if (m_present) LoadAll();
}

void DBusGuardService::OnOwnerChanged(const QString&, const QString&, const QString& newOwner) {
    m_present = !newOwner.isEmpty();
    m_status = {};
    m_statusRead = false;
    if (m_present) LoadAll();
    Changed();
}

void DBusGuardService::OnPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList&) {
    // The signal is shared by all interfaces of the object and names the one it speaks for.
    if (interface != bus::kInterface) return;
    Apply(changed);
    Changed();
}

void DBusGuardService::LoadAll() {
    QDBusMessage call = QDBusMessage::createMethodCall(bus::kServiceName, bus::kObjectPath,
                                                       kPropertiesInterface, "GetAll");
    call << QString(bus::kInterface);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<QVariantMap> reply = *finished;
                finished->deleteLater();
                if (reply.isError()) return;  // it went away meanwhile: told by the watcher
                Apply(reply.value());
                m_statusRead = true;
                Changed();
            });
}

void DBusGuardService::Apply(const QVariantMap& properties) {
    const auto text = [&](const char* name, std::string& field) {
        if (properties.contains(name)) field = properties.value(name).toString().toStdString();
    };
    const auto count = [&](const char* name, std::uint64_t& field) {
        if (properties.contains(name)) field = properties.value(name).toULongLong();
    };
    text("State", m_status.state);
    text("Description", m_status.description);
    text("Gateway", m_status.gateway);
    text("GatewayMac", m_status.gatewayMac);
    text("Interface", m_status.interfaceName);
    if (properties.contains("Contenders")) {
        m_status.contenders.clear();
        for (const QString& mac : properties.value("Contenders").toStringList()) {
            m_status.contenders.push_back(mac.toStdString());
        }
    }
    if (properties.contains("AttackerMacs")) {
        m_status.attackerMacs.clear();
        for (const QString& mac : properties.value("AttackerMacs").toStringList()) {
            m_status.attackerMacs.push_back(mac.toStdString());
        }
    }
    if (properties.contains("Claimants")) {
        m_status.claimants = ClaimantsOf(properties.value("Claimants"));
    }
    count("ForgedAnswers", m_status.forgedAnswers);
    count("Repins", m_status.repins);
    count("Contests", m_status.contests);
}

void DBusGuardService::Changed() {
    if (m_onChange) m_onChange();
}

void DBusGuardService::Ask(GuardAction action, Done done) {
    Call(QDBusMessage::createMethodCall(bus::kServiceName, bus::kObjectPath, bus::kInterface,
                                        MethodOf(action)),
         std::move(done));
}

void DBusGuardService::Trust(const std::string& address, const std::string& mac, Done done) {
    QDBusMessage call = QDBusMessage::createMethodCall(bus::kServiceName, bus::kObjectPath,
                                                       bus::kInterface, "Trust");
    call << QString::fromStdString(address) << QString::fromStdString(mac);
    Call(std::move(call), std::move(done));
}

void DBusGuardService::Call(QDBusMessage call, Done done) {
    // The user at the window may be asked for a password by polkit's agent.
    call.setInteractiveAuthorizationAllowed(true);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kActionTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<> reply = *finished;
                finished->deleteLater();
                if (!reply.isError()) return done({});
                const QDBusError error = reply.error();
                done({bus::RefusalOfErrorName(error.name().toStdString()),
                      (error.message().isEmpty() ? error.name() : error.message()).toStdString()});
            });
}

}  // namespace wardlyn
