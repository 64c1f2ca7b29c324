#include "monitor/system_assessment.h"

#include "base/async.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace monitor;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kGiB = 1'073'741'824;
const core::MachineTier kNormal{8, 16384, true};
const core::MachineTier kLowCores{4, 16384, true};
const QString kOs = QStringLiteral("Debian GNU/Linux 12 (bookworm)");

// The computer as a test scripts it, and what the assessment did with it.
struct Script {
    platform::MemoryStatus memory{8 * kGiB, 16 * kGiB};
    core::MachineTier tier = kNormal;
    int displays = 1;
    bool captureWorks = true;
    bool captureThrows = false;
    std::chrono::milliseconds startTime = 2500ms;
    std::optional<QString> startReason;  // the model does not start for this reason
    qint64 answerMs = 3400;
    bool askFails = false;

    int stops = 0;
    QByteArray askedJpeg;
    int encodedWidth = 0;
    int requestedWidth = 0;
};

AssessmentServices servicesFor(Script& script)
{
    AssessmentServices services;
    services.memoryStatus = [&script] { return script.memory; };
    services.machineTier = [&script] { return script.tier; };
    services.osVersionText = [] { return kOs; };
    services.displayCount = [&script] { return script.displays; };
    services.captureScreen = [&script](int maxWidth) {
        script.requestedWidth = maxWidth;
        if (script.captureThrows)
            throw std::bad_alloc();
        if (!script.captureWorks)
            return base::Future<std::optional<platform::ScreenImage>>::ready(std::nullopt);
        return base::Future<std::optional<platform::ScreenImage>>::ready(
            platform::ScreenImage{QByteArray(1024 * 288 * 4, '\x10'), 1024, 288});
    };
    services.preparationReleased = [] { return base::Future<void>::ready(); };
    services.startModel = [&script]() -> base::Task<ModelServiceStart> {
        base::Future<void> waited = base::delay(script.startTime);
        co_await waited;
        if (script.startReason)
            co_return ModelServiceStart{std::nullopt,
                                        base::Json{{"enabled", false}, {"reason", script.startReason->toStdString()}}};
        co_return ModelServiceStart{ModelClient{}, base::Json{{"enabled", true}}};
    };
    services.encodeJpeg = [&script](platform::ScreenImage image) {
        script.encodedWidth = image.width;
        return base::Future<QByteArray>::ready(QByteArray("jpeg of ") + QByteArray::number(image.width));
    };
    services.askAboutScreen = [&script](ModelClient, QByteArray jpeg) -> base::Task<ScreenJudgement> {
        script.askedJpeg = jpeg;
        base::Future<void> waited = base::delay(std::chrono::milliseconds(script.answerMs));
        co_await waited;
        if (script.askFails)
            throw ModelHttpError(500, QStringLiteral("busy"));
        co_return ScreenJudgement{QStringLiteral("desktop"), false, QStringLiteral("A desktop."), script.answerMs};
    };
    services.stopModel = [&script](ModelClient) {
        ++script.stops;
        return base::Future<void>::ready();
    };
    return services;
}

std::shared_ptr<SystemAssessment> assess(Script& script, const QString& language = QStringLiteral("en"))
{
    testsupport::ManualLoop loop;
    auto state = std::make_shared<SystemAssessment>();
    state->language = language;
    const base::Future<void> done = assessSystem(state, servicesFor(script));
    EXPECT_TRUE(loop.advanceUntilComplete(done));
    EXPECT_FALSE(state->busy);
    return state;
}

}  // namespace

TEST(SystemAssessment, HardwareRowWarnsOnLowFreeMemoryForTheTier)
{
    const QString closeOthers = QStringLiteral(" — close other programs before the exam; otherwise only "
                                               "rule-based checks run, without the local model.");
    const QString lowSpec = QStringLiteral(" · low-spec mode (lighter background work)");
    const struct {
        core::MachineTier tier;
        std::uint64_t available;
        CheckStatus status;
        QString text;
    } cases[] = {
        {kNormal, 1126 * kMiB, CheckStatus::Warn, kOs + " · 8 cores · memory 16.0 GB, 1.1 GB free" + closeOthers},
        {kNormal, kNormalTierMinFreeBytes, CheckStatus::Ok, kOs + " · 8 cores · memory 16.0 GB, 1.2 GB free"},
        {kLowCores, 1946 * kMiB, CheckStatus::Warn,
         kOs + " · 4 cores · memory 16.0 GB, 1.9 GB free" + lowSpec + closeOthers},
        {kLowCores, kLowTierMinFreeBytes, CheckStatus::Ok, kOs + " · 4 cores · memory 16.0 GB, 2.0 GB free" + lowSpec},
        {kNormal, 0, CheckStatus::Warn, kOs + " · 8 cores · memory 16.0 GB, 0.0 GB free" + closeOthers},
    };
    for (const auto& c : cases) {
        Script script;
        script.tier = c.tier;
        script.memory = {c.available, 16 * kGiB};
        const auto state = assess(script);
        EXPECT_EQ(state->hardwareRow, (CheckRow{c.status, c.text})) << state->hardwareRow.text.toStdString();
    }

    Script script;
    script.tier = kLowCores;
    script.memory = {1946 * kMiB, 16 * kGiB};
    EXPECT_EQ(assess(script, QStringLiteral("zh"))->hardwareRow.text,
              kOs
                  + QStringLiteral(" · 4 核 · 内存 16.0 GB，空闲 1.9 GB · 低配模式（减少后台工作）"
                                   "——考前请关闭其他程序；否则仅使用规则检测，不启用本机模型。"));
    // Other languages translate each piece through the tables.
    const QString french = assess(script, QStringLiteral("fr"))->hardwareRow.text;
    EXPECT_TRUE(french.startsWith(kOs
                                  + QStringLiteral(" · 4\u00a0cœurs · mémoire 16.0\u00a0Go, 1.9\u00a0Go libres"
                                                   " · mode économe (moins de tâches en arrière-plan)"
                                                   " — fermez les autres programmes")))
        << french.toStdString();
}

TEST(SystemAssessment, CaptureRowCountsDisplaysAndFailsWithoutAPicture)
{
    const struct {
        int displays;
        bool works;
        bool throws;
        QString language;
        CheckRow row;
    } cases[] = {
        {1, true, false, "en", {CheckStatus::Ok, "1 display(s); screenshots work."}},
        {2,
         true,
         false,
         "en",
         {CheckStatus::Warn, "2 display(s); screenshots work. The use of more than one display will "
                             "be recorded when the session begins."}},
        {3, true, false, "zh", {CheckStatus::Warn, "3 块屏幕，截屏正常。连接多台显示器的情况将在开考时记录。"}},
        {1, false, false, "en", {CheckStatus::Fail, "Screen capture is not available on this computer."}},
        {2, false, true, "zh", {CheckStatus::Fail, "本机无法截屏。"}},
    };
    for (const auto& c : cases) {
        Script script;
        script.displays = c.displays;
        script.captureWorks = c.works;
        script.captureThrows = c.throws;
        const auto state = assess(script, c.language);
        EXPECT_EQ(state->captureRow, c.row) << state->captureRow.text.toStdString();
        EXPECT_EQ(script.requestedWidth, 1024);
    }
}

TEST(SystemAssessment, ModelRowTimesTheStartAndOneScreenAssessment)
{
    const struct {
        const char* name;
        std::chrono::milliseconds start;
        qint64 answerMs;
        bool captureWorks;
        bool askFails;
        CheckRow row;
    } cases[] = {
        {"fast",
         2500ms,
         3400,
         true,
         false,
         {CheckStatus::Ok, "Start-up time 2.5 s; one screen assessment took 3.4 s."}},
        {"exactly 15 s",
         12340ms,
         15000,
         true,
         false,
         {CheckStatus::Ok, "Start-up time 12.3 s; one screen assessment took 15.0 s."}},
        {"slow",
         2500ms,
         16000,
         true,
         false,
         {CheckStatus::Warn, "Start-up time 2.5 s; one screen assessment took 16.0 s."}},
        {"no picture",
         800ms,
         3400,
         false,
         false,
         {CheckStatus::Warn, "Start-up time 0.8 s; one screen assessment took — s."}},
        {"question failed",
         2500ms,
         3400,
         true,
         true,
         {CheckStatus::Warn, "Start-up time 2.5 s; one screen assessment took — s."}},
    };
    for (const auto& c : cases) {
        Script script;
        script.startTime = c.start;
        script.answerMs = c.answerMs;
        script.captureWorks = c.captureWorks;
        script.askFails = c.askFails;
        const auto state = assess(script);
        EXPECT_EQ(state->modelRow, c.row) << c.name << ": " << state->modelRow.text.toStdString();
        EXPECT_EQ(script.stops, 1) << c.name;
        EXPECT_EQ(script.askedJpeg, c.captureWorks ? QByteArray("jpeg of 1024") : QByteArray()) << c.name;
    }

    Script script;
    script.answerMs = 16000;
    EXPECT_EQ(assess(script, QStringLiteral("zh"))->modelRow,
              (CheckRow{CheckStatus::Warn, QStringLiteral("启动用时 2.5 秒；单次屏幕判读用时 16.0 秒。")}));
}

TEST(SystemAssessment, AModelThatDoesNotStartNamesTheReason)
{
    const struct {
        const char* reason;
        const char* language;
        const char* text;
    } cases[] = {
        {"missing_files", "en",
         "The local model did not start (model files missing); monitoring will "
         "use rule-based checks only."},
        {"missing_files", "zh", "本机模型未能启动（缺少模型文件），监考时仅使用规则检测。"},
        {"something_new", "en",
         "The local model did not start (something_new); monitoring will use "
         "rule-based checks only."},
    };
    for (const auto& c : cases) {
        Script script;
        script.startReason = QString::fromLatin1(c.reason);
        const auto state = assess(script, QString::fromLatin1(c.language));
        EXPECT_EQ(state->modelRow, (CheckRow{CheckStatus::Warn, QString::fromUtf8(c.text)}));
        EXPECT_EQ(script.stops, 0);
        EXPECT_TRUE(script.askedJpeg.isEmpty());
    }
}

TEST(SystemAssessment, RowsRunInOrderAndAHiddenScreenIsNotUpdated)
{
    testsupport::ManualLoop loop;
    Script script;
    script.displays = 2;
    auto state = std::make_shared<SystemAssessment>();
    std::vector<std::vector<CheckStatus>> seen;
    bool shown = true;
    state->shown = [&shown] { return shown; };
    state->update = [&seen, state = state.get()] {
        seen.push_back({state->hardwareRow.status, state->captureRow.status, state->modelRow.status,
                        state->busy ? CheckStatus::Running : CheckStatus::Waiting});
    };
    // The model waits for an earlier advance preparation to be released.
    base::Completer<void> released;
    AssessmentServices services = servicesFor(script);
    services.preparationReleased = [&released] { return released.future(); };
    const base::Future<void> done = assessSystem(state, services);
    loop.runUntilIdle();
    EXPECT_EQ(state->modelRow.status, CheckStatus::Running);
    loop.advance(10s);
    EXPECT_FALSE(done.isReady());
    released.complete();

    using S = CheckStatus;
    const std::vector<std::vector<CheckStatus>> expected = {
        {S::Running, S::Waiting, S::Waiting, S::Running}, {S::Ok, S::Waiting, S::Waiting, S::Running},
        {S::Ok, S::Running, S::Waiting, S::Running},      {S::Ok, S::Warn, S::Waiting, S::Running},
        {S::Ok, S::Warn, S::Running, S::Running},         {S::Ok, S::Warn, S::Ok, S::Waiting},
    };
    ASSERT_TRUE(loop.advanceUntilComplete(done));
    EXPECT_EQ(seen, expected);
    // The model's start-up time counts from its release, not from the wait.
    EXPECT_EQ(state->modelRow.text, QStringLiteral("Start-up time 2.5 s; one screen assessment took 3.4 s."));

    // Hidden as the model starts: the steps still run to the end, unseen.
    seen.clear();
    script.stops = 0;
    auto hidden = std::make_shared<SystemAssessment>(*state);
    hidden->modelRow = {};
    hidden->shown = [&shown] { return shown; };
    hidden->update = [&seen] { seen.push_back({}); };
    services.preparationReleased = [&shown] {
        shown = false;
        return base::Future<void>::ready();
    };
    const base::Future<void> again = assessSystem(hidden, services);
    ASSERT_TRUE(loop.advanceUntilComplete(again));
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(hidden->modelRow.status, CheckStatus::Ok);
    EXPECT_FALSE(hidden->busy);
    EXPECT_EQ(script.stops, 1);
}
