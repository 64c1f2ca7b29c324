#include "monitor/system_assessment.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "core/reason_codes.h"
#include "core/text_lookup.h"
#include "core/text_pair.h"
#include "monitor/desktop_probe.h"
#include "monitor/screenshot_jpeg.h"

#include <exception>

namespace monitor {

namespace {

using namespace Qt::StringLiterals;
using core::TextPair;

void refresh(const SystemAssessment& state)
{
    if (state.shown && !state.shown())
        return;
    if (state.update)
        state.update();
}

QString seconds(double value) { return QString::number(value, 'f', 1); }

QString hardwareText(const QString& language, const QString& os, int cores, const platform::MemoryStatus& memory,
                     bool lowTier, bool lowMemory)
{
    const TextPair base = core::composeText(
        {u"{0} · {1} cores · memory {2} GB, {3} GB free"_s, u"{0} · {1} 核 · 内存 {2} GB，空闲 {3} GB"_s},
        {os, QString::number(cores), gibibytesText(memory.totalBytes), gibibytesText(memory.availableBytes)});
    QString text = core::translateText(language, base);
    if (lowTier)
        text += core::translateText(language, u" · low-spec mode (lighter background work)"_s,
                                    u" · 低配模式（减少后台工作）"_s);
    if (lowMemory)
        text += core::translateText(
            language,
            u" — close other programs before the exam; otherwise only rule-based checks run, without the local model."_s,
            u"——考前请关闭其他程序；否则仅使用规则检测，不启用本机模型。"_s);
    return text;
}

QString captureText(const QString& language, int displays)
{
    QString text = core::translateText(
        language, core::composeText({u"{0} display(s); screenshots work."_s, u"{0} 块屏幕，截屏正常。"_s},
                                    {QString::number(displays)}));
    if (displays >= 2)
        text += core::translateText(language,
                                    u" The use of more than one display will be recorded when the session begins."_s,
                                    u"连接多台显示器的情况将在开考时记录。"_s);
    return text;
}

std::optional<QString> reasonOf(const base::Json& status)
{
    const auto found = status.find("reason");
    if (found == status.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

void logFailure(const QString& step, const std::exception_ptr& error)
{
    base::logDiagnostic(u"device check: "_s + step + u": "_s + base::errorMessage(error));
}

}  // namespace

QString gibibytesText(std::uint64_t bytes) { return seconds(double(bytes) / 1'073'741'824.0); }

AssessmentServices defaultAssessmentServices()
{
    AssessmentServices services;
    services.memoryStatus = [] { return core::memoryStatus(); };
    services.machineTier = [] { return core::machineTier(); };
    services.osVersionText = [] { return platform::createMachineFacts()->osVersionText(); };
    services.displayCount = [] {
        const std::unique_ptr<platform::DesktopApi> api = platform::createDesktopApi();
        DesktopProbe probe(*api);
        return takeSnapshot(probe).monitors;
    };
    services.captureScreen = [](int maxWidth) { return platform::captureVirtualScreen(maxWidth); };
    services.preparationReleased = [] { return base::Future<void>::ready(); };
    services.startModel = [] { return base::Future<ModelServiceStart>(startModelService()); };
    services.encodeJpeg = [](platform::ScreenImage image) {
        return encodeScreenshotJpeg(std::move(image.pixels), image.height, std::nullopt, image.width);
    };
    services.askAboutScreen = [](ModelClient client, QByteArray jpeg) {
        return base::Future<ScreenJudgement>(
            askModelAboutScreen(std::move(client), u"explorer.exe"_s, std::move(jpeg), u"Varnoquin device check"_s));
    };
    services.stopModel = [](ModelClient client) { return base::Future<void>(stopModelService(std::move(client))); };
    return services;
}

base::Task<void> assessSystem(std::shared_ptr<SystemAssessment> state, AssessmentServices services)
{
    const QString language = state->language;

    state->busy = true;
    state->hardwareRow.status = CheckStatus::Running;
    refresh(*state);

    // Hardware and free memory.
    {
        platform::MemoryStatus memory;
        core::MachineTier tier;
        QString os;
        try {
            memory = services.memoryStatus();
            tier = services.machineTier();
            os = services.osVersionText();
        } catch (...) {
            logFailure(u"hardware"_s, std::current_exception());
        }
        const bool lowTier = core::machineTierName(tier) == u"low"_s;
        const bool lowMemory = memory.availableBytes < (lowTier ? kLowTierMinFreeBytes : kNormalTierMinFreeBytes);
        state->hardwareRow = {lowMemory ? CheckStatus::Warn : CheckStatus::Ok,
                              hardwareText(language, os, tier.cores, memory, lowTier, lowMemory)};
    }
    refresh(*state);
    state->captureRow.status = CheckStatus::Running;
    refresh(*state);

    // Screen capture.
    std::optional<platform::ScreenImage> image;
    int displays = 0;
    try {
        displays = services.displayCount();
    } catch (...) {
        logFailure(u"desktop snapshot"_s, std::current_exception());
    }
    try {
        base::Future<std::optional<platform::ScreenImage>> captured = services.captureScreen(kAssessmentCaptureWidth);
        image = co_await captured;
    } catch (...) {
        logFailure(u"screen capture"_s, std::current_exception());
        image.reset();
    }
    if (!image)
        state->captureRow = {
            CheckStatus::Fail,
            core::translateText(language, u"Screen capture is not available on this computer."_s, u"本机无法截屏。"_s)};
    else
        state->captureRow = {displays >= 2 ? CheckStatus::Warn : CheckStatus::Ok, captureText(language, displays)};
    refresh(*state);
    state->modelRow.status = CheckStatus::Running;
    refresh(*state);

    // The local model.
    try {
        base::Future<void> released = services.preparationReleased();
        co_await released;
    } catch (...) {
        logFailure(u"advance preparation"_s, std::current_exception());
    }
    const base::MonotonicTime startedAt = base::currentLoop().now();
    ModelServiceStart start;
    try {
        base::Future<ModelServiceStart> starting = services.startModel();
        start = co_await starting;
    } catch (...) {
        logFailure(u"model start"_s, std::current_exception());
        start = ModelServiceStart{std::nullopt, base::Json{{"enabled", false}, {"reason", "start_failed"}}};
    }
    if (!start.client) {
        const QString label = core::reasonLabel(reasonOf(start.status), language);
        state->modelRow = {
            CheckStatus::Warn,
            core::translateText(
                language, core::composeText(
                              {u"The local model did not start ({0}); monitoring will use rule-based checks only."_s,
                               u"本机模型未能启动（{0}），监考时仅使用规则检测。"_s},
                              {label}))};
    } else {
        const auto startupMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(base::currentLoop().now() - startedAt).count();
        std::optional<double> assessmentSeconds;
        if (image) {
            try {
                base::Future<QByteArray> encoded = services.encodeJpeg(std::move(*image));
                QByteArray jpeg = co_await encoded;
                base::Future<ScreenJudgement> asked = services.askAboutScreen(*start.client, std::move(jpeg));
                const ScreenJudgement judgement = co_await asked;
                assessmentSeconds = double(judgement.ms) / 1000.0;
            } catch (...) {
                logFailure(u"screen assessment"_s, std::current_exception());
            }
        }
        try {
            base::Future<void> stopped = services.stopModel(*start.client);
            co_await stopped;
        } catch (...) {
            logFailure(u"model stop"_s, std::current_exception());
        }
        const bool slow = !assessmentSeconds || *assessmentSeconds > kSlowAssessmentSeconds;
        state->modelRow = {
            slow ? CheckStatus::Warn : CheckStatus::Ok,
            core::translateText(language,
                                core::composeText({u"Start-up time {0} s; one screen assessment took {1} s."_s,
                                                   u"启动用时 {0} 秒；单次屏幕判读用时 {1} 秒。"_s},
                                                  {seconds(double(startupMs) / 1000.0),
                                                   assessmentSeconds ? seconds(*assessmentSeconds) : u"—"_s}))};
    }
    state->busy = false;
    refresh(*state);
}

}  // namespace monitor
