#pragma once

#include "e2e/private_desktop.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace e2e {

// The program's widgets as the accessibility tree shows them, worked through
// tools/ui-driver: found by their accessible name (a button's or check box's
// text, a field's label) and, where names repeat, their role. Every call
// waits up to `limit` for the object to show. Failures keep what the tool said.
class UiDriver {
public:
    explicit UiDriver(const PrivateDesktop& desktop);

    bool wait(const QString& name, const QString& role = QStringLiteral("-"),
              std::chrono::seconds limit = std::chrono::seconds(20));
    bool gone(const QString& name, const QString& role = QStringLiteral("-"),
              std::chrono::seconds limit = std::chrono::seconds(20));
    // Does the object's action: presses a button, toggles a check box.
    bool press(const QString& name, const QString& role = QStringLiteral("-"));
    bool setText(const QString& field, const QString& text);
    bool focus(const QString& name, const QString& role = QStringLiteral("-"));
    std::optional<QString> text(const QString& name, const QString& role = QStringLiteral("-"));
    QStringList states(const QString& name, const QString& role = QStringLiteral("-"));
    // The name of the first showing object whose name begins with `prefix`.
    std::optional<QString> findName(const QString& prefix, std::chrono::seconds limit = std::chrono::seconds(20));
    QString dump();

    const QString& lastError() const { return m_lastError; }

private:
    bool run(const QStringList& arguments, QString* output = nullptr, std::chrono::seconds limit = std::chrono::seconds(20));

    const PrivateDesktop& m_desktop;
    QString m_lastError;
};

}  // namespace e2e
