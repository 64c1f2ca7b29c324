#pragma once

#include "base/future.h"
#include "base/task.h"
#include "core/machine_tier.h"
#include "monitor/model_questions.h"
#include "monitor/model_service.h"
#include "platform/machine_facts.h"
#include "platform/screen_capture.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

// A row of the device check goes through these in order: waiting, running,
// then one of ok, warn and fail.
enum class CheckStatus { Waiting, Running, Ok, Warn, Fail };

struct CheckRow {
    CheckStatus status = CheckStatus::Waiting;
    QString text;

    bool operator==(const CheckRow&) const = default;
};

// Free memory below these is too little for the local model.
inline constexpr std::uint64_t kLowTierMinFreeBytes = 2'147'483'648;
inline constexpr std::uint64_t kNormalTierMinFreeBytes = 1'258'291'200;
// A screen assessment slower than this makes the model row a warning.
inline constexpr double kSlowAssessmentSeconds = 15.0;
inline constexpr int kAssessmentCaptureWidth = 1024;

// The device-check screen's side of the assessment: its language, its rows and
// how it is redrawn. The screen owns it; the assessment keeps it alive while it
// runs.
struct SystemAssessment {
    QString language = QStringLiteral("en");  // uiLanguageOf the screen
    CheckRow hardwareRow;
    CheckRow captureRow;
    CheckRow modelRow;
    bool busy = false;
    // Whether the screen is still shown; a missing one counts as shown.
    std::function<bool()> shown;
    // Redraws the screen from the rows.
    std::function<void()> update;
};

// What the assessment reads of the computer and what it starts; tests give
// their own.
struct AssessmentServices {
    std::function<platform::MemoryStatus()> memoryStatus;
    std::function<core::MachineTier()> machineTier;
    std::function<QString()> osVersionText;
    // The number of displays of a desktop snapshot.
    std::function<int()> displayCount;
    std::function<base::Future<std::optional<platform::ScreenImage>>(int maxWidth)> captureScreen;
    // Completes once any advance preparation of the session services has been
    // released.
    std::function<base::Future<void>()> preparationReleased;
    std::function<base::Future<ModelServiceStart>()> startModel;
    std::function<base::Future<QByteArray>(platform::ScreenImage image)> encodeJpeg;
    std::function<base::Future<ScreenJudgement>(ModelClient client, QByteArray jpeg)> askAboutScreen;
    std::function<base::Future<void>(ModelClient client)> stopModel;
};

// The computer's own: the machine tier, a desktop snapshot, the virtual-screen
// capture, the local model service. Nothing to wait for before the model
// starts.
AssessmentServices defaultAssessmentServices();

// Fills the hardware, capture and model rows in this order, updating the screen
// after each change while it is shown. Never fails: each failure becomes a
// row's status and text. The model service is always stopped again.
base::Task<void> assessSystem(std::shared_ptr<SystemAssessment> state,
                              AssessmentServices services = defaultAssessmentServices());

// Bytes as gibibytes with one decimal ("15.6").
QString gibibytesText(std::uint64_t bytes);

}  // namespace monitor
