#include "ui/device_check_assessment.h"

#include "base/async.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A computer with two displays whose model starts but cannot be asked.
monitor::AssessmentServices scriptedComputer()
{
    monitor::AssessmentServices services;
    services.memoryStatus = [] { return platform::MemoryStatus{8ull << 30, 16ull << 30}; };
    services.machineTier = [] { return core::MachineTier{8, 16384, true}; };
    services.osVersionText = [] { return QStringLiteral("Debian GNU/Linux 12 (bookworm)"); };
    services.displayCount = [] { return 2; };
    services.captureScreen = [](int) {
        return base::Future<std::optional<platform::ScreenImage>>::ready(
            platform::ScreenImage{QByteArray(64 * 18 * 4, '\x10'), 64, 18});
    };
    services.preparationReleased = [] { return base::Future<void>::ready(); };
    services.startModel = []() -> base::Task<monitor::ModelServiceStart> {
        base::Future<void> waited = base::delay(2s);
        co_await waited;
        co_return monitor::ModelServiceStart{monitor::ModelClient{}, base::Json{{"enabled", true}}};
    };
    services.encodeJpeg = [](platform::ScreenImage) { return base::Future<QByteArray>::ready(QByteArray("jpeg")); };
    services.askAboutScreen = [](monitor::ModelClient, QByteArray) {
        return base::Future<monitor::ScreenJudgement>::failed(
            std::make_exception_ptr(monitor::ModelHttpError(500, QStringLiteral("busy"))));
    };
    services.stopModel = [](monitor::ModelClient) { return base::Future<void>::ready(); };
    return services;
}

}  // namespace

TEST(DeviceCheckAssessment, EachRowCompletesAsTheOneAssessmentConcludesIt)
{
    testsupport::ManualLoop loop;
    const auto rows = ui::assessmentRowSource(scriptedComputer());
    for (int run = 0; run < 2; ++run) {
        const base::Future<ui::CheckRow> computer = rows(ui::DeviceCheckRow::ThisComputer);
        ASSERT_TRUE(loop.advanceUntilComplete(computer));
        EXPECT_EQ(computer.result().state, ui::CheckState::Ok) << computer.result().detail.toStdString();

        const base::Future<ui::CheckRow> screen = rows(ui::DeviceCheckRow::Screen);
        ASSERT_TRUE(loop.advanceUntilComplete(screen));
        EXPECT_EQ(screen.result().state, ui::CheckState::Warn);
        EXPECT_TRUE(screen.result().detail.startsWith(QStringLiteral("2 display(s)")))
            << screen.result().detail.toStdString();

        const base::Future<ui::CheckRow> model = rows(ui::DeviceCheckRow::LocalModel);
        ASSERT_TRUE(loop.advanceUntilComplete(model));
        EXPECT_NE(model.result().state, ui::CheckState::Ok);
        EXPECT_NE(model.result().state, ui::CheckState::Running);
    }
    EXPECT_TRUE(rows(ui::DeviceCheckRow::Microphone).hasError());
}
