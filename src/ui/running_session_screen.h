#pragma once

#include "base/future.h"
#include "base/task.h"
#include "base/loop.h"
#include "ui/submission_result_screen.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace ui {

class GradientButton;
class LevelBadge;
class ProgressRing;
class StatusPill;

// The font of times, counts, codes and file paths, derived from `base`.
QFont monospaceFont(const QFont& base);

// "07:05" below an hour, "1:00:00" from it; every part truncated.
QString formatElapsed(std::chrono::milliseconds elapsed);

// What the running-session screen reads of its session and sends to it.
// The session controller provides it.
class RunningSession {
public:
    virtual ~RunningSession() = default;

    virtual QString title() const = 0;
    virtual QString examinerName() const = 0;
    virtual QString mode() const = 0;  // "interview" or "exam"
    virtual QString examUrl() const = 0;
    virtual std::optional<QString> examAccessCode() const = 0;
    virtual bool speechDetection() const = 0;
    virtual bool keyboardSoundDetection() const = 0;
    // Time is counted from the first start of the candidate's earlier runs
    // of this session, else from the start of this run.
    virtual base::WallTime countingStart() const = 0;
    virtual std::optional<base::WallTime> deadline() const = 0;
    // True from the first call of finishSession().
    virtual bool isEnding() const = 0;
    virtual std::int64_t eventsLogged() const = 0;
    virtual std::int64_t screenshotsTaken() const = 0;
    virtual bool microphoneMonitoringStarted() const = 0;
    virtual bool modelServiceStarted() const = 0;

    // Ends the session once; every caller shares the one end.
    virtual base::Future<void> finishSession() = 0;
    // Asks the browser to open the exam page (https or http only).
    virtual bool openExamPage() = 0;
    // The step the session runs when it ends by itself (the deadline).
    virtual void setResultScreenOpener(std::function<void()> open) = 0;
    // Called when what the screen shows changed (the start, a tick, the end);
    // the screen also reads the session every second.
    virtual void setChangeListener(std::function<void()>) {}
    // What the end left for the result screen.
    virtual SubmissionResultInputs endResult() = 0;
};

// The screen shown while a session runs: its time, its access code, the
// kinds of monitoring active, the counters and the button that ends it.
class RunningSessionScreen : public QWidget {
    Q_OBJECT
public:
    explicit RunningSessionScreen(std::shared_ptr<RunningSession> session, QWidget* parent = nullptr);
    ~RunningSessionScreen() override;

    // Reads the session again.
    void rebuild();
    // Asks to end the session and, once confirmed and ended, moves on.
    void endAction();
    // Gives way to the submission result screen, once.
    void goToResultScreen();
    bool hasMoved() const { return m_moved; }

    QString elapsedText() const;
    QString remainingText() const;
    QString countersText() const;
    QString chipText() const;
    ProgressRing* ring() const { return m_ring; }
    StatusPill* tile(int index) const { return m_tiles[index]; }
    GradientButton* finishButton() const { return m_finish; }
    QPushButton* examPageButton() const { return m_examPage; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    base::Task<void> runEndAction();
    void armTimer();
    void elideSubtitle();

    std::shared_ptr<RunningSession> m_session;
    std::shared_ptr<bool> m_alive;
    std::optional<base::TimerId> m_timer;
    bool m_shownOnce = false;
    bool m_moved = false;
    bool m_asking = false;

    QLabel* m_name;
    QLabel* m_subtitle;
    QString m_subtitleLine;
    LevelBadge* m_chip;
    ProgressRing* m_ring;
    QLabel* m_elapsed;
    QLabel* m_remaining;
    QWidget* m_codeCard;
    QLabel* m_codeTitle;
    QLabel* m_code;
    QLabel* m_codeHint;
    QPushButton* m_examPage;
    StatusPill* m_tiles[6];
    QLabel* m_counters;
    QLabel* m_notice;
    GradientButton* m_finish;
};

}  // namespace ui
