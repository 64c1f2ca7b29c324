#pragma once

#include "session/session_descriptor.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ui {

class ElidedLabel;
class GlassCard;
class LevelBadge;

// False when `now` is more than 15 minutes before `opensAt` or after
// `closesAt`; a bound that does not parse counts as absent.
bool isInsideExamWindow(const session::SessionDescriptor& descriptor, const QDateTime& now);

// "2026-03-01 09:30": a date-time in the time zone it carries; "—" for none.
QString examTimeText(const std::optional<QDateTime>& time);
// "UTC+05:30", "UTC−01:30" (with a minus sign, U+2212).
QString zoneText(int offsetMinutes);
// A window bound as an instant, or none when it is absent or not ISO 8601.
std::optional<QDateTime> examWindowBound(const std::optional<QString>& text);

// What the session is, when it may be taken and how to check the examiner's
// key, with "Choose another" at the title's end. Without an action the
// button is disabled.
class SessionIntroCard : public QWidget {
    Q_OBJECT
public:
    SessionIntroCard(session::SessionDescriptor descriptor, std::function<void()> chooseAnother,
                     QWidget* parent = nullptr);

    void setChooseAnother(std::function<void()> action);
    // Redraws the window lines and the warning for `now` (tests; the card
    // uses the current time).
    void refresh(const QDateTime& now);

protected:
    void changeEvent(QEvent* event) override;

private:
    session::SessionDescriptor m_descriptor;
    std::function<void()> m_chooseAnother;
    ElidedLabel* m_title;
    QPushButton* m_choose;
    QLabel* m_facts;
    QLabel* m_fingerprint;
    QLabel* m_window;
    QLabel* m_examinerWindow;
    LevelBadge* m_outside;
};

}  // namespace ui
