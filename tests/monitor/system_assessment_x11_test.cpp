#include "monitor/system_assessment.h"

#include "support/manual_loop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

struct RealRun {
    std::shared_ptr<SystemAssessment> state = std::make_shared<SystemAssessment>();
    QByteArray jpeg;
    int stops = 0;
};

// This computer's memory, tier, desktop snapshot, screen and JPEG encoder; only
// the model is scripted: it starts and answers in 1.2 s.
RealRun runOnThisDesktop()
{
    testsupport::ManualLoop loop;
    RealRun run;
    AssessmentServices services = defaultAssessmentServices();
    auto grabber = std::shared_ptr<platform::ScreenGrabber>(platform::createScreenGrabber());
    services.captureScreen = [grabber](int maxWidth) { return platform::captureVirtualScreen(*grabber, maxWidth); };
    services.startModel = [] {
        return base::Future<ModelServiceStart>::ready(ModelServiceStart{ModelClient{}, base::Json::object()});
    };
    services.askAboutScreen = [&run](ModelClient, QByteArray jpeg) {
        run.jpeg = jpeg;
        return base::Future<ScreenJudgement>::ready(ScreenJudgement{QStringLiteral("desktop"), false, QString(), 1200});
    };
    services.stopModel = [&run](ModelClient) {
        ++run.stops;
        return base::Future<void>::ready();
    };
    const base::Future<void> done = assessSystem(run.state, services);
    EXPECT_TRUE(loop.runUntilComplete(done));
    return run;
}

}  // namespace

TEST(SystemAssessmentX11, TwoJoinedScreensAreCapturedAndWarnedAbout)
{
    testsupport::XServer session(testsupport::XServer::WindowManager::Absent);
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    const RealRun run = runOnThisDesktop();

    EXPECT_EQ(run.state->captureRow,
              (CheckRow{CheckStatus::Warn, QStringLiteral("2 display(s); screenshots work. The use of more than one "
                                                          "display will be recorded when the session begins.")}));
    // The 3840 pixels wide screen reaches the model as a 1024 pixels wide JPEG.
    ASSERT_TRUE(run.jpeg.startsWith("\xff\xd8")) << run.jpeg.left(16).toHex().constData();
    EXPECT_TRUE(run.state->modelRow.text.endsWith(QStringLiteral("; one screen assessment took 1.2 s.")))
        << run.state->modelRow.text.toStdString();
    EXPECT_EQ(run.stops, 1);
    EXPECT_NE(run.state->hardwareRow.status, CheckStatus::Waiting);
    EXPECT_TRUE(run.state->hardwareRow.text.contains(QStringLiteral(" cores · memory ")))
        << run.state->hardwareRow.text.toStdString();
}

TEST(SystemAssessmentX11, OneScreenIsOkAndNoDisplayFails)
{
    {
        testsupport::XServer session(testsupport::XServer::WindowManager::Absent, QStringLiteral("1600x900"));
        ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
        const RealRun run = runOnThisDesktop();
        EXPECT_EQ(run.state->captureRow,
                  (CheckRow{CheckStatus::Ok, QStringLiteral("1 display(s); screenshots work.")}));
        EXPECT_TRUE(run.jpeg.startsWith("\xff\xd8"));
    }
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":32767");
    const RealRun run = runOnThisDesktop();
    qputenv("DISPLAY", display);
    EXPECT_EQ(run.state->captureRow,
              (CheckRow{CheckStatus::Fail, QStringLiteral("Screen capture is not available on this computer.")}));
    EXPECT_TRUE(run.jpeg.isEmpty());
    EXPECT_EQ(run.state->modelRow,
              (CheckRow{CheckStatus::Warn, QStringLiteral("Start-up time 0.0 s; one screen assessment took — s.")}));
}
