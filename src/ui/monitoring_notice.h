#pragma once

#include "session/session_descriptor.h"

#include <QWidget>

class QVBoxLayout;

namespace ui {

// What a session records, what it never records, and how the evidence is
// reviewed and kept, for one descriptor. Read only.
class MonitoringNotice : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringNotice(session::SessionDescriptor descriptor, QWidget* parent = nullptr);

    // The texts of the rows in order (headings and the box included).
    QStringList rowTexts() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    session::SessionDescriptor m_descriptor;
    QVBoxLayout* m_column;
};

// Both relay fields are given: live alerts run for this session.
bool hasLiveAlerts(const session::SessionDescriptor& descriptor);

}  // namespace ui
