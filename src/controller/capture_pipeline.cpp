#include "controller/capture_pipeline.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "channel/method_channel.h"
#include "controller/session_controller.h"
#include "core/app_state.h"
#include "evidence/evidence_run.h"
#include "monitor/catalogue_matching.h"
#include "monitor/follow_up_shot.h"
#include "monitor/model_questions.h"
#include "monitor/screenshot_jpeg.h"
#include "monitor/snapshot_json.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace controller {
namespace {

using session::MonitorEventRecord;
using session::Severity;

base::Task<base::Json> askSignatureChannel(std::shared_ptr<channel::MethodChannel> signatures, QString path)
{
    base::Future<channel::Value> asking = signatures->invoke(QStringLiteral("getSignature"), channel::Value(path));
    const channel::Value answer = co_await asking;
    if (!answer.isMap())
        co_return base::Json(nullptr);
    base::Json reply = base::Json::object();
    for (const char* key : {"status", "publisher"}) {
        const channel::Value value = answer.toMap().value(QString::fromLatin1(key));
        if (value.isString())
            reply[key] = base::toJson(value.toString());
    }
    co_return reply;
}

base::Task<std::int64_t> writeInfo(SessionController& controller, QString kind, base::Json data,
                                   std::vector<session::EvidenceFileEntry> files = {},
                                   std::optional<base::WallTime> time = std::nullopt)
{
    base::Future<std::int64_t> appending = controller.appendSessionLogRecord(
        session::newMonitorEvent(std::move(kind), Severity::Info, std::move(data), time), std::move(files));
    const std::int64_t seq = co_await appending;
    co_return seq;
}

base::Task<void> logCaptureFailed(SessionController& controller, std::int64_t seq, QString which)
{
    controller.countFailed();
    base::Json data = base::Json::object();
    data["for"] = seq;
    data["which"] = base::toJson(which);
    if (!controller.lastError().isEmpty())
        data["error"] = base::toJson(controller.lastError());
    base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("capture_failed"), data);
    co_await writing;
}

base::Task<void> writeSkippedJudgement(SessionController& controller, std::int64_t seq, QString reason)
{
    base::Json data = base::Json::object();
    data["for"] = seq;
    data["reason"] = base::toJson(reason);
    base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("ai_skipped"), data);
    co_await writing;
}

QString eventText(const base::Json& data, const char* key)
{
    return data.is_object() && data.contains(key) && data[key].is_string() ? base::jsonText(data[key]) : QString();
}

base::Task<void> appendRecord(SessionController& controller, MonitorEventRecord record)
{
    base::Future<std::int64_t> appending = controller.appendSessionLogRecord(std::move(record));
    co_await appending;
}

// Queues the writing of a model result. A result that comes in once the end of
// the session stops the model (which aborts the questions still open) is not
// written: the log is about to close.
void queueModelRecord(SessionController& controller, std::weak_ptr<bool> alive, MonitorEventRecord record)
{
    SessionController* owner = &controller;
    controller.runSerially([owner, alive, record = std::move(record)]() -> base::Future<void> {
        if (alive.expired() || !owner->isRunning() || owner->isStopping())
            return base::Future<void>::ready();
        return appendRecord(*owner, record);
    });
}

// One question of the chain: waits for the one before it, asks, and queues what came of it.
base::Task<void> judgeScreen(base::Future<void> previous, SessionController* controller, std::weak_ptr<bool> alive,
                             std::int64_t seq, base::Json eventData, QByteArray jpeg)
{
    try {
        co_await previous;
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("model question: %1").arg(base::errorMessage(failure)));
    }
    if (alive.expired())
        co_return;
    const QString process = eventText(eventData, "process");
    const QString title = eventText(eventData, "title");
    std::optional<QString> address;
    if (eventData.is_object() && eventData.contains("url") && eventData["url"].is_string())
        address = base::jsonText(eventData["url"]);
    // The session keeps its model client to the end, so the question has one.
    const monitor::ModelClient client = *controller->model();
    std::optional<monitor::ScreenJudgement> judgement;
    QString failure;
    try {
        base::Future<monitor::ScreenJudgement> asking = monitor::askModelAboutScreen(
            client, process, std::move(jpeg), title, address, monitor::isToolProgram(controller->catalogue(), process));
        judgement = co_await asking;
    } catch (const std::exception& error) {
        failure = base::errorMessage(error);
    }
    if (alive.expired())
        co_return;
    if (judgement) {
        controller->countJudgment();
        base::Json data = base::Json::object();
        data["for"] = seq;
        data["category"] = base::toJson(judgement->category);
        data["reason"] = base::toJson(judgement->screen);
        data["process"] = base::toJson(process);
        data["title"] = base::toJson(title);
        data["ms"] = judgement->ms;
        queueModelRecord(*controller, alive,
                         session::newMonitorEvent(QStringLiteral("ai_judgment"),
                                                   judgement->flagged ? Severity::Flag : Severity::Context, data));
    } else {
        base::Json data = base::Json::object();
        data["for"] = seq;
        data["error"] = base::toJson(QStringLiteral("ai: ") + failure);
        queueModelRecord(*controller, alive, session::newMonitorEvent(QStringLiteral("error"), Severity::Info, data));
    }
    controller->screenQuestionDone();
}

// The model's picture of a doubtful screen, made only when a question can be asked.
base::Task<void> judgeDoubtfulScreen(SessionController& controller, std::int64_t seq, MonitorEventRecord event,
                                     platform::ScreenImage image)
{
    if (!controller.model())
        co_return;
    if (controller.counters().aiInFlight >= kMaxScreenQuestions) {
        base::Future<void> skipping = writeSkippedJudgement(controller, seq, QStringLiteral("busy"));
        co_await skipping;
        co_return;
    }
    base::Future<QByteArray> encoding = monitor::encodeScreenshotJpeg(std::move(image.pixels), image.height,
                                                                      kModelPictureWidth, image.width,
                                                                      kModelPictureQuality);
    const QByteArray jpeg = co_await encoding;
    base::Future<void> queueing = queueScreenJudgement(controller, seq, std::move(event), jpeg);
    co_await queueing;
}

// Process id -> {signature[, publisher]} of the first 20 window owners.
base::Task<monitor::ProcessExtras> collectSignatures(SessionController& controller, monitor::SystemSnapshot snapshot)
{
    std::map<std::uint32_t, QString> paths;
    for (const monitor::ProcessInfo& process : snapshot.processes) {
        if (process.path)
            paths[process.pid] = *process.path;
    }
    std::vector<std::uint32_t> owners;
    std::set<std::uint32_t> seen;
    for (const monitor::WindowInfo& window : snapshot.windows) {
        if (owners.size() >= kMaxSignatureQueries)
            break;
        if (seen.insert(window.pid).second)
            owners.push_back(window.pid);
    }
    monitor::ProcessExtras extras;
    for (std::uint32_t pid : owners) {
        const auto path = paths.find(pid);
        if (path == paths.end())
            continue;
        base::Future<std::optional<SignatureResult>> looking = lookupSignature(controller, path->second);
        const std::optional<SignatureResult> result = co_await looking;
        if (!result)
            continue;
        base::Json entry = base::Json::object();
        entry["signature"] = base::toJson(result->status);
        if (!result->publisher.isEmpty())
            entry["publisher"] = base::toJson(result->publisher);
        extras[pid] = entry;
    }
    co_return extras;
}

base::Task<session::EvidenceFileEntry> writeProcessSnapshot(SessionController& controller, MonitorEventRecord event,
                                                             monitor::SystemSnapshot snapshot, monitor::CaptureTier tier,
                                                             QString signature, bool mayReference)
{
    const CaptureState& state = controller.captureState();
    const bool ref = mayReference && state.referenceSnapshot && state.referenceSnapshot->signature == signature;
    base::Json map;
    if (tier.slim || ref) {
        map = monitor::snapshotToJson(snapshot, {}, tier.slim ? monitor::SnapshotForm::Slim : monitor::SnapshotForm::Full);
    } else {
        base::Future<monitor::ProcessExtras> collecting = collectSignatures(controller, snapshot);
        const monitor::ProcessExtras extras = co_await collecting;
        map = monitor::snapshotToJson(snapshot, extras, monitor::SnapshotForm::Full);
    }
    QString referencePath;
    if (ref) {
        referencePath = state.referenceSnapshot->file.path;
        map.erase("processes");
        map.erase("slim");
        map["processesFrom"] = base::toJson(referencePath);
        map["processCount"] = snapshot.processes.size();
    }
    base::Future<session::EvidenceFileEntry> writing = evidence::writeEvidenceFile(
        *controller.run(), QStringLiteral("snapshots"),
        evidence::fileTimeStamp(event.t) + QLatin1Char('-') + event.kind + QStringLiteral(".json"),
        base::compactJsonBytes(map));
    const session::EvidenceFileEntry file = co_await writing;
    if (ref)
        controller.noteProcessListFrom(file.path, referencePath);
    else
        controller.keepReferenceSnapshot(CaptureState::Reference{file, signature});
    co_return file;
}

}  // namespace

SignatureLookup hostSignatureLookup()
{
    channel::BinaryMessenger* messenger = core::hostMessenger();
    if (!messenger)
        return [](QString) { return base::Future<base::Json>::ready(base::Json(nullptr)); };
    auto signatures = std::make_shared<channel::MethodChannel>(*messenger, QString::fromLatin1(kSignatureChannelName));
    return [signatures](QString path) -> base::Future<base::Json> { return askSignatureChannel(signatures, path); };
}

base::Task<std::optional<SignatureResult>> lookupSignature(SessionController& controller, QString path)
{
    {
        const auto& cache = controller.captureState().signatureCache;
        const auto found = cache.find(path);
        if (found != cache.end())
            co_return found->second;
    }
    std::optional<SignatureResult> result;
    if (controller.services().monitors.signatureLookup) {
        try {
            base::Future<base::Json> asking =
                base::withTimeout(controller.services().monitors.signatureLookup(path), kSignatureLimit);
            const base::Json reply = co_await asking;
            if (reply.is_object()) {
                const QString status = reply.contains("status") ? base::jsonText(reply["status"]) : QString();
                result = SignatureResult{status.isEmpty() ? QStringLiteral("unknown") : status,
                                         reply.contains("publisher") ? base::jsonText(reply["publisher"]) : QString()};
            }
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("signature of %1: %2").arg(path, base::errorMessage(failure)));
        }
    }
    controller.rememberSignature(path, result);
    co_return result;
}

base::Task<std::optional<platform::ScreenImage>> captureScreenWithRetry(SessionController& controller)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        bool failed = false;
        try {
            base::Future<std::optional<platform::ScreenImage>> capturing =
                platform::captureVirtualScreen(controller.screenGrabber());
            std::optional<platform::ScreenImage> image = co_await capturing;
            if (image)
                co_return image;
        } catch (const std::exception& failure) {
            controller.setLastError(base::errorMessage(failure));
            failed = true;
        }
        if (failed && attempt == 1) {
            base::Future<void> waiting = base::delay(kCaptureRetryWait);
            co_await waiting;
        }
    }
    co_return std::nullopt;
}

base::Task<void> queueScreenJudgement(SessionController& controller, std::int64_t seq,
                                      session::MonitorEventRecord event, QByteArray jpeg)
{
    if (!controller.model())
        co_return;
    if (controller.counters().aiInFlight >= kMaxScreenQuestions) {
        base::Future<void> skipping = writeSkippedJudgement(controller, seq, QStringLiteral("busy"));
        co_await skipping;
        co_return;
    }
    controller.screenQuestionQueued();
    controller.chainModelQuestion(judgeScreen(controller.modelQuestions(), &controller, controller.aliveToken(), seq,
                                              std::move(event.data), std::move(jpeg)));
}

base::Task<void> logBudgetTier(SessionController& controller, QString tierName)
{
    if (tierName == controller.captureTierName())
        co_return;
    controller.setCaptureTierName(tierName);
    base::Json data = base::Json::object();
    data["tier"] = base::toJson(tierName);
    data["costBytes"] = controller.run() ? controller.run()->evidenceCost() : 0;
    data["allowance"] = static_cast<std::int64_t>(std::llround(controller.budget().budgetAllowance()));
    data["budget"] = monitor::kEvidenceBudget;
    base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("evidence_budget"), data);
    co_await writing;
}

base::Task<void> captureAfterShot(SessionController& controller, std::int64_t seq, QString kind, int width,
                                  int quality)
{
    if (!controller.isRunning() || !controller.run())
        co_return;
    base::Future<std::optional<platform::ScreenImage>> capturing = captureScreenWithRetry(controller);
    std::optional<platform::ScreenImage> image = co_await capturing;
    if (!image) {
        base::Future<void> logging = logCaptureFailed(controller, seq, QStringLiteral("after"));
        co_await logging;
        co_return;
    }
    const base::WallTime now = base::currentLoop().wallNow();
    base::Future<QByteArray> encoding =
        monitor::encodeScreenshotJpeg(std::move(image->pixels), image->height, width, image->width, quality);
    const QByteArray jpeg = co_await encoding;
    base::Future<session::EvidenceFileEntry> writingFile = evidence::writeEvidenceFile(
        *controller.run(), QStringLiteral("shots"),
        evidence::fileTimeStamp(now) + QLatin1Char('-') + kind + QStringLiteral("-after.jpg"), jpeg);
    const session::EvidenceFileEntry file = co_await writingFile;
    base::Json data = base::Json::object();
    data["for"] = seq;
    base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("capture_after"), data, {file}, now);
    co_await writing;
}

namespace {

// The screenshot of an observation, as its tier sizes it.
base::Task<session::EvidenceFileEntry> writeShot(SessionController& controller, MonitorEventRecord event,
                                                  platform::ScreenImage image, monitor::CaptureTier tier)
{
    base::Future<QByteArray> encoding =
        monitor::encodeScreenshotJpeg(std::move(image.pixels), image.height, tier.width, image.width, tier.quality);
    const QByteArray jpeg = co_await encoding;
    base::Future<session::EvidenceFileEntry> writing = evidence::writeEvidenceFile(
        *controller.run(), QStringLiteral("shots"),
        evidence::fileTimeStamp(event.t) + QLatin1Char('-') + event.kind + QStringLiteral("-at.jpg"), jpeg);
    const session::EvidenceFileEntry shot = co_await writing;
    co_return shot;
}

// Why the observation `seq` has no screenshot: the budget's size limit, or a
// screen that gave no picture.
base::Task<void> logMissingShot(SessionController& controller, std::int64_t seq, monitor::CaptureTier tier,
                                std::int64_t cost, bool wantShot, bool gotImage)
{
    if (!wantShot) {
        base::Json data = base::Json::object();
        data["for"] = seq;
        data["reason"] = "size_limit";
        data["tier"] = base::toJson(tier.name);
        data["costBytes"] = cost;
        base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("capture_skipped"), data);
        co_await writing;
    } else if (!gotImage) {
        base::Future<void> logging = logCaptureFailed(controller, seq, QStringLiteral("at"));
        co_await logging;
    }
}

// The doubtful observation `seq` goes to the model with its screen, or says why not.
base::Task<void> judgeDoubtfulEvent(SessionController& controller, std::int64_t seq, MonitorEventRecord event,
                                 std::optional<platform::ScreenImage> image)
{
    if (!image) {
        base::Future<void> skipping = writeSkippedJudgement(controller, seq, QStringLiteral("no_screenshot"));
        co_await skipping;
    } else {
        base::Future<void> judging = judgeDoubtfulScreen(controller, seq, std::move(event), std::move(*image));
        co_await judging;
    }
}

void scheduleAfterShot(SessionController& controller, const monitor::CaptureTier& tier, std::int64_t seq,
                       const QString& kind)
{
    SessionController* owner = &controller;
    std::weak_ptr<bool> alive = controller.aliveToken();
    controller.scheduleFollowUpShot(
        tier, seq, kind,
        [owner, alive](std::int64_t forSeq, QString forKind, int width, int quality) -> base::Future<void> {
            if (alive.expired())
                return base::Future<void>::ready();
            return captureAfterShot(*owner, forSeq, std::move(forKind), width, quality);
        });
}

}  // namespace

base::Task<std::int64_t> captureWithEvent(SessionController& controller, session::MonitorEventRecord event,
                                          monitor::SystemSnapshot snapshot,
                                          std::vector<session::EvidenceFileEntry> extraFiles)
{
    const std::int64_t cost = controller.run() ? controller.run()->evidenceCost() : 0;
    const monitor::CaptureTier tier = controller.budget().selectCaptureTier(cost, event.severity);
    base::Future<void> reporting = logBudgetTier(controller, tier.name);
    co_await reporting;

    const bool isFlag = event.severity == Severity::Flag;
    const bool slot = controller.takeScreenshotSlot();
    const bool wantShot = slot && tier.width.has_value();
    const QString signature = monitor::processListSignature(snapshot, tier.slim);

    // The process list, or the seq of the observation whose list still holds.
    const base::MonotonicTime now = base::currentLoop().now();
    const std::optional<CaptureState::ListMark> last = controller.captureState().lastProcessSnapshot;
    const bool reuse = !isFlag && !wantShot && last && last->signature == signature && now - last->at < kProcessListReuse;
    std::optional<session::EvidenceFileEntry> snapFile;
    if (reuse) {
        event = monitor::withExtraData(event, base::Json{{"listFrom", last->seq}});
    } else {
        base::Future<session::EvidenceFileEntry> writing =
            writeProcessSnapshot(controller, event, snapshot, tier, signature, !(isFlag && wantShot));
        snapFile = co_await writing;
    }
    std::vector<session::EvidenceFileEntry> files = std::move(extraFiles);
    if (snapFile)
        files.push_back(*snapFile);
    const auto markList = [&controller, snapFile, signature](std::int64_t seq) {
        if (snapFile)
            controller.markProcessList(CaptureState::ListMark{base::currentLoop().now(), signature, seq});
    };

    if (!slot) {
        controller.countSkipped();
        base::Future<std::int64_t> appending = controller.appendSessionLogRecord(event, files);
        const std::int64_t seq = co_await appending;
        markList(seq);
        base::Json data = base::Json::object();
        data["for"] = seq;
        data["reason"] = "rate_limit";
        data["limitPerMinute"] = controller.budget().screenshotsPerMinute();
        base::Future<std::int64_t> writing = writeInfo(controller, QStringLiteral("capture_skipped"), data);
        co_await writing;
        co_return seq;
    }

    std::optional<platform::ScreenImage> image;
    if (wantShot || monitor::isAiCandidate(event)) {
        base::Future<std::optional<platform::ScreenImage>> capturing = captureScreenWithRetry(controller);
        image = co_await capturing;
    }
    if (image && wantShot) {
        base::Future<session::EvidenceFileEntry> writingShot = writeShot(controller, event, *image, tier);
        files.push_back(co_await writingShot);
    }
    if (wantShot)
        controller.countCapture();
    else
        controller.countSkipped();
    base::Future<std::int64_t> appending = controller.appendSessionLogRecord(event, files);
    const std::int64_t seq = co_await appending;
    markList(seq);
    if (!wantShot || !image) {
        base::Future<void> logging = logMissingShot(controller, seq, tier, cost, wantShot, image.has_value());
        co_await logging;
    }
    if (monitor::isAiCandidate(event)) {
        base::Future<void> judging = judgeDoubtfulEvent(controller, seq, event, std::move(image));
        co_await judging;
    }
    scheduleAfterShot(controller, tier, seq, event.kind);
    co_return seq;
}

base::Task<void> logEventsWithCapture(SessionController& controller, std::vector<session::MonitorEventRecord> events,
                                      monitor::SystemSnapshot snapshot)
{
    std::optional<std::size_t> primary;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].wantsCapture && (!primary || monitor::compareSeverity(events[i], events[*primary]) < 0))
            primary = i;
    }
    std::optional<std::int64_t> seq;
    if (primary) {
        base::Future<std::int64_t> capturing = captureWithEvent(controller, events[*primary], snapshot);
        seq = co_await capturing;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (primary && i == *primary)
            continue;
        MonitorEventRecord event = events[i];
        if (event.wantsCapture) {
            event = monitor::withExtraData(event, base::Json{{"captureWith", *seq}});
            event.wantsCapture = false;
        }
        base::Future<std::int64_t> appending = controller.appendSessionLogRecord(std::move(event));
        co_await appending;
    }
}

}  // namespace controller
