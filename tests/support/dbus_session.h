#pragma once

#include "support/owned_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A private D-Bus session bus for one test, on a socket in a folder of its
// own, with the accessibility bus started on it when asked (Qt's widgets
// reach the accessibility tree through it; the launcher also marks the X
// display named by DISPLAY). DBUS_SESSION_BUS_ADDRESS names it while it
// lives. Ready once the bus, and the accessibility bus, answered a call.
class DbusSession {
public:
    enum class Accessibility { Off, On };

    explicit DbusSession(Accessibility accessibility = Accessibility::Off);
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    // Empty when everything started; else what went wrong.
    const QString& error() const { return m_error; }
    QString address() const { return m_address; }
    // The environment of a client of this bus.
    QProcessEnvironment environment() const;

private:
    void startBus();
    void startAccessibilityBus();
    // Calls `method` of `destination` on this bus; whether it answered.
    bool answers(const QString& destination, const QString& objectPath, const QString& method) const;

    QTemporaryDir m_folder;
    QString m_error;
    QString m_address;
    QByteArray m_previousAddress;
    bool m_hadAddress = false;
    std::unique_ptr<OwnedProcess> m_bus;
    std::unique_ptr<OwnedProcess> m_accessibility;
};

}  // namespace testsupport
