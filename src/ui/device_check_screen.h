#pragma once

#include "base/future.h"
#include "base/task.h"
#include "base/loop.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace ui {

class GradientButton;

enum class CheckState { Waiting, Running, Ok, Warn, Fail };

// One row of the device check: its state and the detail text under it.
struct CheckRow {
    CheckState state = CheckState::Waiting;
    QString detail;
};

enum class DeviceCheckRow { ThisComputer, Screen, LocalModel, Microphone };

// What the microphone test hears.
struct MicCheckEvent {
    enum class Kind { Transcript, KeyboardSound, Other };
    Kind kind = Kind::Other;
    QString text;
};

// A running speech pipeline of the microphone test.
class MicCheckMonitor {
public:
    virtual ~MicCheckMonitor() = default;
    // Delivers the events on the loop thread until stop().
    virtual void subscribe(std::function<void(const MicCheckEvent&)> onEvent) = 0;
    virtual void stop() = 0;
};

// The outcome of starting the pipeline: a monitor, or the reason code of
// why it did not start.
struct MicCheckStart {
    std::shared_ptr<MicCheckMonitor> monitor;
    std::optional<QString> reasonCode;
};

// What the screen measures with; the monitoring subsystem provides it and
// tests replace it.
struct DeviceCheckServices {
    // Measures one of the first three rows and concludes its state.
    std::function<base::Future<CheckRow>(DeviceCheckRow row)> assessRow;
    // Starts the speech pipeline with speech and typing detection on.
    std::function<base::Future<MicCheckStart>()> startMicCheck;
};
DeviceCheckServices& deviceCheckServices();
void resetDeviceCheckServices();

// "Device check": memory, screen capture, the local model and the
// microphone of this computer, measured outside any session. Nothing is
// saved or sent.
class DeviceCheckScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMicTestSeconds = 20;

    explicit DeviceCheckScreen(QWidget* parent = nullptr);
    ~DeviceCheckScreen() override;

    const CheckRow& row(DeviceCheckRow which) const { return m_rows[int(which)]; }
    bool isChecking() const { return m_checking; }
    bool isMicTestRunning() const { return m_monitor != nullptr; }
    const QStringList& transcripts() const { return m_transcripts; }
    int keyboardSounds() const { return m_keyboardSounds; }
    GradientButton* startButton() const { return m_start; }
    QPushButton* micButton() const { return m_micButton; }
    QString rowDetailText(DeviceCheckRow which) const;
    QString keyboardText() const;
    QString transcriptText() const;

    void startCheck();
    void startMicTest();

protected:
    void changeEvent(QEvent* event) override;

private:
    base::Task<void> runCheck();
    base::Task<void> runMicTest();
    void micTick();
    void stopMicCheck();
    void setRow(DeviceCheckRow which, CheckRow row);
    void refresh();

    std::array<CheckRow, 4> m_rows;
    bool m_checking = false;
    QStringList m_transcripts;
    int m_keyboardSounds = 0;
    std::shared_ptr<MicCheckMonitor> m_monitor;
    std::optional<base::TimerId> m_timer;
    int m_secondsLeft = 0;
    std::shared_ptr<bool> m_alive;

    QLabel* m_intro;
    std::array<QWidget*, 4> m_rowWidgets{};
    GradientButton* m_start;
    QLabel* m_micHint;
    QLabel* m_transcriptLabel;
    QLabel* m_languagesNote;
    QLabel* m_keyboard;
    QPushButton* m_micButton;
    QWidget* m_title = nullptr;
};

}  // namespace ui
