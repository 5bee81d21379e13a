#pragma once

// The service on the system bus, through QtDBus: its presence followed by
// the bus's name owner changes, its state by the properties' change signals,
// and the actions as asynchronous calls that polkit may stop to ask the user
// for a password. No call blocks the window.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include "app/guard_service.h"

namespace wardlyn {

class DBusGuardService : public QObject, public IGuardService {
    Q_OBJECT
public:
    explicit DBusGuardService(QDBusConnection bus = QDBusConnection::systemBus());

    bool Present() const override { return m_present; }
    const bus::GuardStatus& Status() const override { return m_status; }
    bool StatusKnown() const override { return m_present && m_statusRead; }
    void Ask(GuardAction action, Done done) override;
    void Trust(const std::string& address, const std::string& mac, Done done) override;
    void SetOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

private slots:
    void OnOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void OnPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    void LoadAll();
    void Apply(const QVariantMap& properties);
    void Changed();
    // Sends an action's call and hands its answer to done.
    void Call(QDBusMessage call, Done done);

    QDBusConnection m_bus;
    bool m_present = false;
    bool m_statusRead = false;  // GetAll answered since the service came
    bus::GuardStatus m_status;
    std::function<void()> m_onChange;
};

}  // namespace wardlyn
