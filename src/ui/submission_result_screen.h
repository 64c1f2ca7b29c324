#pragma once

#include "base/future.h"
#include "base/task.h"
#include "base/loop.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class GradientButton;

// What the session's end left for the candidate.
struct SubmissionResultInputs {
    // The sealed package, or none when sealing failed.
    std::optional<QString> package;
    // Why sealing failed; read only without a package.
    std::exception_ptr sealingError;
    // The Documents folder could not be written, so the package lies elsewhere.
    bool savedElsewhere = false;
    // Uploads the package to the session's relay; the callback receives
    // (chunks sent, chunk count) after each chunk. Empty when the session
    // names no usable relay.
    std::function<base::Future<void>(std::function<void(int sent, int total)> progress)> submit;
    // Whether a failure of `submit` is the refusal of a package above the
    // relay's size limit (it asks for a manual submission).
    std::function<bool(const std::exception_ptr&)> isSizeLimitRefusal;
    // Opens the file manager at the package; empty: the desktop's default.
    std::function<void(const QString& package)> showInFolder;
};

enum class SubmitState { None, Sending, Sent, Failed };

// "Session ended": where the package lies, its submission to the relay and
// the countdown that closes the application once the package is safe.
class SubmissionResultScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCloseAfterSeconds = 90;

    explicit SubmissionResultScreen(SubmissionResultInputs inputs, QWidget* parent = nullptr);
    ~SubmissionResultScreen() override;

    SubmitState submitState() const { return m_state; }
    std::optional<std::pair<int, int>> progress() const { return m_progress; }
    std::optional<int> secondsLeft() const { return m_secondsLeft; }
    QString stateText() const;
    QString errorText() const;
    QPushButton* quitButton() const { return m_quit; }
    QPushButton* showInFolderButton() const { return m_showInFolder; }
    GradientButton* retryButton() const { return m_retry; }
    QProgressBar* progressBar() const { return m_bar; }

    // Runs the submission (again).
    void submit();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    base::Task<void> runSubmission();
    void startCountdown();
    void cancelCountdown();
    void countdownTick();
    void quitApplication();
    void refresh();

    SubmissionResultInputs m_inputs;
    SubmitState m_state = SubmitState::None;
    std::optional<std::pair<int, int>> m_progress;
    std::optional<QString> m_submitError;
    std::optional<int> m_secondsLeft;
    std::optional<base::TimerId> m_timer;
    bool m_shownOnce = false;
    std::shared_ptr<bool> m_alive;

    QLabel* m_heading;
    QLabel* m_stateLabel;
    QLabel* m_countdown;
    QProgressBar* m_bar;
    QLabel* m_errorLabel;
    QLabel* m_sealError;
    QLabel* m_elsewhere;
    QLabel* m_path;
    QLabel* m_encrypted;
    GradientButton* m_retry;
    QPushButton* m_showInFolder;
    QPushButton* m_quit;
};

}  // namespace ui
