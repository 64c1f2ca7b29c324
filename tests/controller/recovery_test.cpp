#include "controller/recovery.h"
#include "controller/recovery_files.h"

#include "controller/relay_adapters.h"
#include "controller_fixture.h"
#include "core/file_digest.h"
#include "evidence/evidence_run.h"
#include "evidence/pending_reports.h"
#include "monitor/detection_catalogue.h"
#include "sealed_reader.h"

#include "base/diagnostics.h"
#include "base/sha256.h"
#include "session/monitor_event_record.h"

#include <algorithm>
#include <functional>

using namespace controllertest;

namespace {

// A relay client whose live items all fail.
class FailingLiveClient final : public controller::LiveRelayClient {
public:
    base::Future<void> postRelayProgress(std::int64_t, QString, std::optional<QString>, bool) override
    {
        return base::Future<void>::ready();
    }
    base::Future<void> sendLiveItem(base::Json, QString, QStringList) override
    {
        return base::Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("relay down"))));
    }
    void closeRelayClient() noexcept override {}
};

// A relay client whose live items wait until the test lets them through.
class HeldLiveClient final : public controller::LiveRelayClient {
public:
    explicit HeldLiveClient(std::vector<std::pair<base::Json, base::Completer<void>>>& sends)
        : m_sends(sends)
    {
    }
    base::Future<void> postRelayProgress(std::int64_t, QString, std::optional<QString>, bool) override
    {
        return base::Future<void>::ready();
    }
    base::Future<void> sendLiveItem(base::Json event, QString, QStringList) override
    {
        m_sends.emplace_back(std::move(event), base::Completer<void>());
        return m_sends.back().second.future();
    }
    void closeRelayClient() noexcept override {}

private:
    std::vector<std::pair<base::Json, base::Completer<void>>>& m_sends;
};

class RecoveryTest : public ControllerTest {
protected:
    session::SessionDescriptor relayDescriptor()
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        descriptor.relayUrl = QStringLiteral("https://relay.example.org/");
        descriptor.relayWriteToken = QStringLiteral("token");
        return descriptor;
    }
    // A session that started and then died: its controller is gone without an end.
    QString interruptedRun(const session::SessionDescriptor& descriptor)
    {
        auto controller = makeController(descriptor);
        EXPECT_EQ(begin(*controller), QString());
        const QString folder = controller->run()->folder();
        controller.reset();
        return folder;
    }
    controller::RecoveryServices recoveryServices()
    {
        controller::RecoveryServices s;
        s.workDirectory = [this] { return base::Future<QString>::ready(workDir); };
        s.loadSigner = [] { return base::Future<std::optional<evidence::BuildSigner>>::ready(testSigner()); };
        s.openRegistry = [this](const QString&) { return registry(); };
        s.protection = protection;
        s.packages.outputFolders = [this] { return base::Future<QStringList>::ready(outputFolders); };
        // Checks the completed folder as the examiner will, then seals it for real.
        s.packages.seal = [this](QString target, QByteArray key, QString sessionId, QString folder) {
            const base::Json meta = base::parseJson(readFile(QDir(folder).filePath(QStringLiteral("meta.json"))));
            testsupport::EvidenceExpectations expected;
            expected.sessionId = sessionId;
            expected.genesis = session::chainGenesisHash(sessionId, base::jsonText(meta["startedAt"]));
            expected.metaHash = evidence::metaHash(meta);
            expected.publicKey = testSigner().publicKey();
            expected.keyId = QString::fromLatin1(kKeyId);
            expected.interrupted = true;
            expected.logIntact = expectIntact;
            problems = testsupport::verifyRunFolder(folder, expected);
            return controller::evidenceSealing()(target, key, sessionId, folder);
        };
        s.relay.makeClient = [this](const session::CandidateIdentity&, const session::SessionDescriptor&,
                                    const QString&, const QString&) -> std::shared_ptr<controller::LiveRelayClient> {
            if (relayFails)
                return std::make_shared<FailingLiveClient>();
            if (holdReports)
                return std::make_shared<HeldLiveClient>(heldSends);
            liveClients.push_back(std::make_shared<FakeLiveClient>());
            return liveClients.back();
        };
        s.relay.makeQueue = [this](const QString&, controller::DeliverLiveItem, controller::LiveItemFailure) {
            return liveQueue;
        };
        return s;
    }
    std::vector<controller::ReopenedRun> recover()
    {
        base::Future<std::vector<controller::ReopenedRun>> recovering =
            controller::recoverInterruptedRuns(recoveryServices());
        EXPECT_TRUE(loop.runUntilComplete(recovering));
        EXPECT_FALSE(recovering.hasError()) << base::errorMessage(recovering.error()).toStdString();
        return recovering.hasError() ? std::vector<controller::ReopenedRun>() : recovering.result();
    }

    session::SessionDescriptor openableDescriptor()
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        return descriptor;
    }

    // A run written with the build's checkpoints that died before its end: a
    // start, then heartbeats around a flagged record with its screenshot.
    // Records: 0 session_start, 1 heartbeat, 2 flag, 3-5 heartbeats.
    QString killedRun()
    {
        base::Future<std::shared_ptr<evidence::EvidenceRun>> opening = evidence::openEvidenceRun(
            session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("s-17")), openableDescriptor(), workDir);
        EXPECT_TRUE(loop.runUntilComplete(opening));
        std::shared_ptr<evidence::EvidenceRun> run = opening.result();
        run->log().setSigner(testSigner());
        base::Future<session::EvidenceFileEntry> shooting = evidence::writeEvidenceFile(
            *run, QStringLiteral("shots"), QStringLiteral("1-at.jpg"), QByteArray("a screenshot", 12));
        EXPECT_TRUE(loop.runUntilComplete(shooting));
        const auto append = [&](const char* kind, session::Severity severity,
                                std::vector<session::EvidenceFileEntry> files = {}) {
            base::Future<std::int64_t> appending =
                run->log().appendRecord(session::newMonitorEvent(QString::fromLatin1(kind), severity), files);
            EXPECT_TRUE(loop.runUntilComplete(appending));
            loop.advance(std::chrono::seconds(60));
        };
        append("session_start", session::Severity::Info);
        append("heartbeat", session::Severity::Info);
        append("messaging_app", session::Severity::Flag, {shooting.result()});
        for (int i = 0; i < 3; ++i)
            append("heartbeat", session::Severity::Info);
        const QString folder = run->folder();
        return folder;  // the run goes without closing its log, as a killed process does
    }

    // The one package in the output folder, opened.
    std::map<std::string, QByteArray> onlyPackage()
    {
        const QStringList packages = QDir(outputFolders[0]).entryList({QStringLiteral("*.varnoquin")}, QDir::Files);
        EXPECT_EQ(packages.size(), 1) << packages.join(' ').toStdString();
        if (packages.isEmpty())
            return {};
        return openSealed(readFile(QDir(outputFolders[0]).filePath(packages[0])),
                          QDir(root.path()).filePath(QStringLiteral("package.zip")));
    }

    QStringList problems = {QStringLiteral("not sealed")};
    std::optional<bool> expectIntact = true;
    bool relayFails = false;
    bool holdReports = false;
    std::vector<std::pair<base::Json, base::Completer<void>>> heldSends;
};

QList<QByteArray> linesOf(const QString& file)
{
    QList<QByteArray> lines = readFile(file).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

void writeLines(const QString& file, const QList<QByteArray>& lines)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QByteArray& line : lines)
        out.write(line + '\n');
}

// What someone who knows the chain's rules but not the build's key can do:
// number, link and hash the records again from `from` on.
void rehashFrom(QList<QByteArray>& lines, qsizetype from, const QString& genesis)
{
    QString prev = from == 0 ? genesis : base::jsonText(base::parseJson(lines[from - 1])["hash"]);
    for (qsizetype i = from; i < lines.size(); ++i) {
        base::Json record = base::parseJson(lines[i]);
        record.erase("hash");
        record["seq"] = i;
        record["prev"] = base::toJson(prev);
        prev = base::sha256Hex(base::canonicalJson(record));
        record["hash"] = base::toJson(prev);
        lines[i] = base::compactJsonBytes(record);
    }
}

TEST_F(RecoveryTest, InterruptedRunIsCompletedSignedSealedAndReported)
{
    const session::SessionDescriptor descriptor = relayDescriptor();
    const QString folder = interruptedRun(descriptor);
    const QString runName = QFileInfo(folder).fileName();
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral(".lock")));
    ASSERT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("manifest.json"))));
    const std::vector<base::Json> before = readEvents(folder);
    ASSERT_FALSE(before.empty());
    // The watchdog's note, and a line torn by the crash.
    QFile note(QDir(folder).filePath(QStringLiteral("watchdog.json")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(R"({"endedAt":"2026-12-26T07:00:00Z","exitCode":-9,"pid":4242})");
    note.close();
    QFile log(QDir(folder).filePath(QStringLiteral("events.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write("{\"kind\":\"heartbe");
    log.close();

    liveClients.clear();  // the dead session's own
    const std::vector<controller::ReopenedRun> reopened = recover();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_TRUE(reopened[0].interrupted);
    EXPECT_EQ(reopened[0].runName, runName);
    EXPECT_EQ(problems, QStringList());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral(".lock")));
    ASSERT_TRUE(reopened[0].packageFile.startsWith(outputFolders[0]));

    // The package opens and ends with the chained record of the recovery.
    const auto entries = openSealed(readFile(reopened[0].packageFile),
                                    QDir(root.path()).filePath(QStringLiteral("package.zip")));
    ASSERT_TRUE(entries.count("events.jsonl"));
    EXPECT_FALSE(entries.count("watchdog.json"));
    const QList<QByteArray> lines = entries.at("events.jsonl").trimmed().split('\n');
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), before.size() + 1);
    const base::Json last = base::parseJson(lines.back());
    EXPECT_EQ(last["kind"], "recovered");
    EXPECT_EQ(last["severity"], "context");
    EXPECT_EQ(last["reason"], "ended_by_force");
    EXPECT_EQ(last["watchdog"]["exitCode"], -9);
    EXPECT_EQ(last["seq"], static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(last["prev"], before.back()["hash"]);
    const base::Json manifest = base::parseJson(entries.at("manifest.json"));
    EXPECT_EQ(manifest["interrupted"], true);
    EXPECT_TRUE(entries.count("attestation.json"));

    // Recorded as ended, interrupted, and reported as reopened.
    core::RunRegistry records = registry();
    const base::Json runs = core::runsOf(records, descriptor.sessionId);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["interrupted"], true);
    EXPECT_EQ(runs[0]["seal"], core::packageFingerprintHere(reopened[0].packageFile).toStdString());
    ASSERT_TRUE(loop.runUntil([&] { return !liveClients.empty() && !liveClients[0]->sentItems.empty(); }));
    const base::Json& report = liveClients[0]->sentItems[0].event;
    EXPECT_EQ(report["kind"], "recovered");
    EXPECT_EQ(report["severity"], "flag");
    EXPECT_EQ(report["live"], "reopened");
    EXPECT_EQ(report["reportId"], (runName + QLatin1Char('|') + base::jsonText(report["t"])).toStdString());
    EXPECT_EQ(report["lastRecordAt"], before.back()["t"]);
    EXPECT_TRUE(liveClients[0]->sentItems[0].files.isEmpty());

    // Nothing is left for the next start.
    EXPECT_TRUE(recover().empty());
}

TEST_F(RecoveryTest, LiveRunsAreLeftAndFailedReportsWait)
{
    // A run still held by its session is not touched.
    auto live = makeController(testDescriptor());
    ASSERT_EQ(begin(*live), QString());
    const QString liveFolder = live->run()->folder();
    EXPECT_TRUE(controller::isRunLocked(liveFolder));

    // Nor is what its live items are being sent from.
    ASSERT_TRUE(QDir(workDir).mkdir(QStringLiteral("relay-1766731512345678")));

    relayFails = true;
    const QString folder = interruptedRun(relayDescriptor());
    EXPECT_FALSE(controller::isRunLocked(folder));
    const std::vector<controller::ReopenedRun> reopened = recover();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(problems, QStringList());
    EXPECT_TRUE(QFileInfo::exists(liveFolder));
    EXPECT_TRUE(QFileInfo::exists(QDir(workDir).filePath(QStringLiteral("relay-1766731512345678"))));
    ASSERT_TRUE(loop.runUntil([&] { return evidence::hasPendingReports(workDir); }));
    const base::Json pending = evidence::listPendingReports(workDir);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["run"], QFileInfo(folder).fileName().toStdString());
    EXPECT_EQ(pending[0]["candidate"]["studentId"], "s-17");
    EXPECT_EQ(pending[0]["reportId"], (QFileInfo(folder).fileName() + QLatin1Char('|')
                                       + base::jsonText(pending[0]["reopenedAt"])).toStdString());
    EXPECT_EQ(pending[0]["session"]["sessionId"], testDescriptor().sessionId.toStdString());

    // Retried at a later start: a report older than a week and one that cannot
    // be rebuilt are dropped unsent; a failing relay keeps the report.
    base::Json stale = pending[0];
    stale.erase("reportId");
    stale["reopenedAt"] = base::toJson(base::utcTimeText(loop.wallNow() - std::chrono::hours(24 * 8)));
    base::Json broken = base::Json{{"run", "x"}, {"reopenedAt", pending[0]["reopenedAt"]}, {"reportId", "broken"}};
    for (const base::Json& report : {stale, broken}) {
        base::Future<void> adding = evidence::addPendingReport(workDir, report);
        ASSERT_TRUE(loop.runUntilComplete(adding));
    }
    ASSERT_EQ(evidence::listPendingReports(workDir).size(), 3u);
    const auto retry = [&] {
        base::Future<std::int64_t> retrying = controller::retryPendingReports(workDir, recoveryServices().relay);
        EXPECT_TRUE(loop.advanceUntilComplete(retrying));
        EXPECT_FALSE(retrying.hasError()) << base::errorMessage(retrying.error()).toStdString();
        return retrying.hasError() ? -1 : retrying.result();
    };
    EXPECT_EQ(retry(), 1);
    liveClients.clear();
    relayFails = false;
    EXPECT_EQ(retry(), 0);
    EXPECT_FALSE(evidence::hasPendingReports(workDir));
    ASSERT_EQ(liveClients.size(), 1u);
    ASSERT_EQ(liveClients[0]->sentItems.size(), 1u);
    EXPECT_EQ(liveClients[0]->sentItems[0].event["t"], pending[0]["reopenedAt"]);
    EXPECT_EQ(liveClients[0]->sentItems[0].event["reportId"], pending[0]["reportId"]);
    finish(*live);
}

TEST_F(RecoveryTest, BrokenLogIsSealedWithWhatIsWrongAndNeverSignedAsIntact)
{
    const struct {
        const char* name;
        std::function<void(const QString& folder, const QString& genesis)> tamper;
        const char* problem;
        std::int64_t seq;
    } cases[] = {
        {"tail cut off", [](const QString& folder, const QString&) {
             const QString events = QDir(folder).filePath(QStringLiteral("events.jsonl"));
             writeLines(events, linesOf(events).mid(0, 4));
         }, "log_ends_before_checkpoint", 4},
        {"flagged record deleted, the rest hashed again, later checkpoints removed",
         [](const QString& folder, const QString& genesis) {
             const QString events = QDir(folder).filePath(QStringLiteral("events.jsonl"));
             QList<QByteArray> lines = linesOf(events);
             lines.removeAt(2);
             rehashFrom(lines, 2, genesis);
             writeLines(events, lines);
             const QString checkpoints = QDir(folder).filePath(QStringLiteral("checkpoints.jsonl"));
             QList<QByteArray> kept;
             for (const QByteArray& line : linesOf(checkpoints)) {
                 if (base::parseJson(line)["seq"].get<std::int64_t>() < 2)
                     kept << line;
             }
             writeLines(checkpoints, kept);
         }, "checkpoint_missing", 2},
        {"two records swapped", [](const QString& folder, const QString&) {
             const QString events = QDir(folder).filePath(QStringLiteral("events.jsonl"));
             QList<QByteArray> lines = linesOf(events);
             lines.swapItemsAt(1, 2);
             writeLines(events, lines);
         }, "seq_out_of_place", 1},
        {"screenshot edited", [](const QString& folder, const QString&) {
             QFile shot(QDir(folder).filePath(QStringLiteral("files/shots/1-at.jpg")));
             ASSERT_TRUE(shot.open(QIODevice::ReadWrite));
             shot.write("A");
         }, "file_changed", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(workDir).removeRecursively();
        QDir(outputFolders[0]).removeRecursively();
        const QString folder = killedRun();
        const base::Json meta = base::parseJson(readFile(QDir(folder).filePath(QStringLiteral("meta.json"))));
        const QString genesis =
            session::chainGenesisHash(openableDescriptor().sessionId, base::jsonText(meta["startedAt"]));
        c.tamper(folder, genesis);
        const std::int64_t recordsLeft = linesOf(QDir(folder).filePath(QStringLiteral("events.jsonl"))).size();

        expectIntact = false;
        const std::vector<controller::ReopenedRun> reopened = recover();
        ASSERT_EQ(reopened.size(), 1u);
        // The test's own verifier finds the fault too, and nothing wrong in
        // what the recovery signed.
        EXPECT_FALSE(problems.isEmpty());
        for (const QString& problem : problems)
            EXPECT_FALSE(problem.contains(QStringLiteral("manifest")) || problem.contains(QStringLiteral("attestation")))
                << problem.toStdString();

        // Everything is in the package, with what is wrong said twice: in
        // the recovered record, flagged, and in the signed manifest.
        const std::map<std::string, QByteArray> entries = onlyPackage();
        ASSERT_TRUE(entries.count("events.jsonl") && entries.count("manifest.json") && entries.count("attestation.json"));
        EXPECT_TRUE(entries.count("files/shots/1-at.jpg"));
        const QList<QByteArray> lines = entries.at("events.jsonl").trimmed().split('\n');
        ASSERT_EQ(lines.size(), recordsLeft + 1);
        const base::Json recovered = base::parseJson(lines.back());
        EXPECT_EQ(recovered["kind"], "recovered");
        EXPECT_EQ(recovered["severity"], "flag");
        EXPECT_EQ(recovered["logIntact"], false);
        const base::Json manifest = base::parseJson(entries.at("manifest.json"));
        EXPECT_EQ(manifest["logIntact"], false);
        EXPECT_EQ(manifest["logProblems"], recovered["logProblems"]);
        bool named = false;
        for (const base::Json& problem : manifest["logProblems"])
            named = named || (problem["problem"] == c.problem && problem["seq"] == c.seq);
        EXPECT_TRUE(named) << manifest["logProblems"].dump();
        const base::Json attestation = base::parseJson(entries.at("attestation.json"));
        EXPECT_EQ(attestation["manifest"], base::sha256Hex(entries.at("manifest.json")).toStdString());
    }
}

TEST_F(RecoveryTest, TornLastLineIsCutAndTheRestStaysByteForByte)
{
    static constexpr char kTorn[] = "{\"kind\":\"heartbeat\",\"sev";
    const QString folder = killedRun();
    const QString events = QDir(folder).filePath(QStringLiteral("events.jsonl"));
    const QByteArray whole = readFile(events);
    {
        QFile log(events);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(kTorn);
    }
    const std::vector<controller::ReopenedRun> reopened = recover();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(problems, QStringList());
    const std::map<std::string, QByteArray> entries = onlyPackage();
    ASSERT_TRUE(entries.count("events.jsonl"));
    const QByteArray sealedLog = entries.at("events.jsonl");
    EXPECT_TRUE(sealedLog.startsWith(whole));
    const base::Json recovered = base::parseJson(sealedLog.mid(whole.size()).trimmed());
    EXPECT_EQ(recovered["tornBytes"], sizeof kTorn - 1);
    EXPECT_EQ(recovered["logIntact"], true);
    EXPECT_EQ(recovered["seq"], 6);
}

TEST_F(RecoveryTest, FoldersThatCannotBeRecoveredAreLeftAndTheOthersAreNot)
{
    QStringList diagnostics;
    base::setDiagnosticSink([&diagnostics](const QString& line) { diagnostics << line; });
    const QString good = killedRun();
    // A line inside the log that is not a record: no crash cuts a log there.
    const QString damaged = killedRun();
    const QString damagedLog = QDir(damaged).filePath(QStringLiteral("events.jsonl"));
    QList<QByteArray> lines = linesOf(damagedLog);
    lines[3] = lines[3].left(40);
    writeLines(damagedLog, lines);
    const QByteArray damagedBytes = readFile(damagedLog);
    // A run folder without its meta.json.
    const QString metaless = killedRun();
    QFile::remove(QDir(metaless).filePath(QStringLiteral("meta.json")));
    // A live item's copy and sealed file that a kill left are no run folder
    // and nothing to say: they go, and only they.
    ASSERT_TRUE(QDir(workDir).mkpath(QStringLiteral("relay-1766731512345678/files")));
    QFile item(QDir(workDir).filePath(QStringLiteral("relay-1766731512345678.item")));
    ASSERT_TRUE(item.open(QIODevice::WriteOnly));
    item.close();
    ASSERT_TRUE(QDir(workDir).mkdir(QStringLiteral("relay-notes")));

    const std::vector<controller::ReopenedRun> reopened = recover();
    base::setDiagnosticSink({});
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].runName, QFileInfo(good).fileName());
    EXPECT_FALSE(QFileInfo::exists(good));
    EXPECT_EQ(readFile(damagedLog), damagedBytes);
    EXPECT_FALSE(QFileInfo::exists(QDir(damaged).filePath(QStringLiteral("manifest.json"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(metaless).filePath(QStringLiteral("events.jsonl"))));
    const auto said = [&](const QString& folder, const char* what) {
        return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const QString& line) {
            return line.startsWith(QStringLiteral("恢复证据失败：") + folder) && line.contains(QLatin1String(what));
        });
    };
    EXPECT_TRUE(said(damaged, "line 4 is damaged")) << diagnostics.join('\n').toStdString();
    EXPECT_TRUE(said(metaless, "no meta.json")) << diagnostics.join('\n').toStdString();
    EXPECT_EQ(diagnostics.filter(QStringLiteral("relay-1")), QStringList());
    EXPECT_FALSE(QFileInfo::exists(QDir(workDir).filePath(QStringLiteral("relay-1766731512345678"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(workDir).filePath(QStringLiteral("relay-1766731512345678.item"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(workDir).filePath(QStringLiteral("relay-notes"))));
}

TEST_F(RecoveryTest, ASecondRecoveryFinishesWhatAKilledOneLeft)
{
    // Killed after its record reached the log, before the manifest: the next
    // one adds no second record.
    const QString folder = killedRun();
    base::Future<void> recovering = controller::recoverInterruptedRun(folder, false, protection, testSigner());
    ASSERT_TRUE(loop.runUntilComplete(recovering));
    recovering.result();
    QFile::remove(QDir(folder).filePath(QStringLiteral("manifest.json")));
    const std::int64_t withRecord = linesOf(QDir(folder).filePath(QStringLiteral("events.jsonl"))).size();
    ASSERT_EQ(recover().size(), 1u);
    EXPECT_EQ(problems, QStringList());
    const std::map<std::string, QByteArray> entries = onlyPackage();
    EXPECT_EQ(entries.at("events.jsonl").trimmed().split('\n').size(), withRecord);

    // Killed after the package was in place, before the folder went: the
    // next one seals nothing again and finishes the rest.
    const QString second = killedRun();
    QFile::copy(QDir(outputFolders[0]).filePath(QDir(outputFolders[0]).entryList({QStringLiteral("*.varnoquin")})[0]),
                QDir(outputFolders[0]).filePath(QStringLiteral("earlier.varnoquin")));
    const QString earlier = QDir(outputFolders[0]).filePath(QStringLiteral("earlier.varnoquin"));
    QFile note(second + QStringLiteral(".sealed"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(base::compactJsonBytes(base::Json{{"package", base::toJson(earlier)}, {"interrupted", true}}));
    note.close();
    const std::vector<controller::ReopenedRun> again = recover();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].packageFile, earlier);
    EXPECT_EQ(QDir(outputFolders[0]).entryList({QStringLiteral("*.varnoquin")}).size(), 2);
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral(".sealed")));
    EXPECT_FALSE(QFileInfo::exists(second + QStringLiteral(".lock")));

    // Killed while the folder was being deleted, its meta.json gone already: the next one
    // deletes the rest and leaves nothing behind.
    const QString third = killedRun();
    controller::detail::SealedNote sealed;
    sealed.package = earlier;
    sealed.runName = QFileInfo(third).fileName();
    sealed.session = session::writeSessionFile(openableDescriptor());
    controller::detail::writeSealedNote(third, sealed);
    ASSERT_TRUE(QFile::remove(QDir(third).filePath(QStringLiteral("meta.json"))));
    const std::vector<controller::ReopenedRun> finished = recover();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].packageFile, earlier);
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_FALSE(QFileInfo::exists(third + QStringLiteral(".sealed")));
    EXPECT_FALSE(QFileInfo::exists(third + QStringLiteral(".lock")));
}

TEST_F(RecoveryTest, AnEndKilledOnceItsPackageWasInPlaceIsFinishedAndNotSealedAgain)
{
    // The end seals, and dies there: nothing after the sealing happens.
    const struct {
        const char* name;
        bool folderGone;  // died after the folder went, before the run's end was recorded
    } cases[] = {{"before the folder went", false}, {"after the folder went", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(workDir).removeRecursively();
        QDir().mkpath(workDir);
        QDir(outputFolders[0]).removeRecursively();
        controller::SessionServices dying = services();
        dying.evidence.packages.seal = [seal = dying.evidence.packages.seal](QString target, QByteArray key, QString sessionId,
                                                           QString folder) -> base::Future<void> {
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral(".sealed")));
            seal(target, key, sessionId, folder).result();
            return base::Future<void>::failed(std::make_exception_ptr(base::StateError(QStringLiteral("killed"))));
        };
        const session::SessionDescriptor descriptor = relayDescriptor();
        controller::SessionController ended(descriptor,
                                            session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
                                            monitor::loadCatalogue(), dying);
        ASSERT_EQ(begin(ended), QString());
        const QString folder = ended.run()->folder();
        const QString runName = ended.run()->name();
        EXPECT_EQ(finish(ended), std::nullopt);
        const QStringList packages = QDir(outputFolders[0]).entryList({QStringLiteral("*.varnoquin")});
        ASSERT_EQ(packages.size(), 1);
        const QString package = QDir(outputFolders[0]).filePath(packages[0]);
        ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral(".sealed")));
        if (c.folderGone) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        liveClients.clear();

        problems = {QStringLiteral("not sealed")};
        const std::vector<controller::ReopenedRun> reopened = recover();
        ASSERT_EQ(reopened.size(), 1u);
        EXPECT_EQ(reopened[0].packageFile, package);
        EXPECT_EQ(reopened[0].runName, runName);
        EXPECT_FALSE(reopened[0].interrupted);
        EXPECT_EQ(reopened[0].descriptor.relayWriteToken, descriptor.relayWriteToken);
        EXPECT_EQ(problems, QStringList{QStringLiteral("not sealed")});
        EXPECT_EQ(QDir(outputFolders[0]).entryList({QStringLiteral("*.varnoquin")}), packages);
        EXPECT_EQ(QDir(workDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        core::RunRegistry records = registry();
        base::Json run;
        for (const base::Json& record : core::runsOf(records, descriptor.sessionId)) {
            if (record["run"] == runName.toStdString())
                run = record;
        }
        ASSERT_TRUE(run.is_object());
        EXPECT_EQ(run["interrupted"], false);
        EXPECT_TRUE(run.contains("endedAt"));
        EXPECT_EQ(run["seal"], core::packageFingerprintHere(package).toStdString());
        // A run that ended is no reopened run for the relay.
        loop.advance(std::chrono::seconds(1));
        EXPECT_TRUE(liveClients.empty());
        EXPECT_FALSE(evidence::hasPendingReports(workDir));
        EXPECT_TRUE(recover().empty());
    }
}

TEST_F(RecoveryTest, TheReopenedRunReportIsStoredBeforeTheFolderGoesAndSentOnce)
{
    holdReports = true;
    const QString folder = interruptedRun(relayDescriptor());
    const QString runName = QFileInfo(folder).fileName();
    ASSERT_EQ(recover().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Whatever kills the program now, the report is on the disk.
    ASSERT_EQ(heldSends.size(), 1u);
    const base::Json sent = heldSends[0].first;
    const base::Json stored = evidence::listPendingReports(workDir);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["run"], runName.toStdString());
    EXPECT_EQ(stored[0]["reopenedAt"], sent["t"]);
    EXPECT_EQ(stored[0]["reportId"], sent["reportId"]);

    // The start's delivery pass leaves a report alone while it is on its way.
    const auto retry = [&] {
        base::Future<std::int64_t> retrying = controller::retryPendingReports(workDir, recoveryServices().relay);
        EXPECT_TRUE(loop.runUntilComplete(retrying));
        return retrying.hasError() ? -1 : retrying.result();
    };
    EXPECT_EQ(retry(), 1);
    EXPECT_EQ(heldSends.size(), 1u);
    heldSends[0].second.complete();
    ASSERT_TRUE(loop.runUntil([&] { return !evidence::hasPendingReports(workDir); }));
    EXPECT_EQ(retry(), 0);
    EXPECT_EQ(heldSends.size(), 1u);

    // A recovery killed after it stored the report, before it sealed: the
    // next one sends that report, and stores none of its own.
    heldSends.clear();
    const QString again = interruptedRun(relayDescriptor());
    const QString earlierAt = QStringLiteral("2026-12-26T07:00:00.000Z");
    base::Json earlier = base::Json{{"session", session::writeSessionFile(relayDescriptor())},
                                    {"run", base::toJson(QFileInfo(again).fileName())},
                                    {"candidate", {{"name", "Ada Lovelace"}, {"studentId", "s-17"}}},
                                    {"reopenedAt", base::toJson(earlierAt)}};
    base::Future<void> adding = evidence::addPendingReport(workDir, earlier);
    ASSERT_TRUE(loop.runUntilComplete(adding));
    ASSERT_EQ(recover().size(), 1u);
    ASSERT_EQ(heldSends.size(), 1u);
    EXPECT_EQ(heldSends[0].first["t"], earlierAt.toStdString());
    EXPECT_EQ(evidence::listPendingReports(workDir).size(), 1u);
    heldSends[0].second.complete();
    ASSERT_TRUE(loop.runUntil([&] { return !evidence::hasPendingReports(workDir); }));
}

TEST_F(RecoveryTest, AReportStoreThatCannotBeWrittenKeepsNoRunFromItsRecovery)
{
    // Something that is no file stands where the store would be written.
    ASSERT_TRUE(QDir().mkpath(evidence::pendingReportsFile(workDir) + QStringLiteral("/in-the-way")));
    holdReports = true;
    const QString folder = interruptedRun(relayDescriptor());
    const std::vector<controller::ReopenedRun> reopened = recover();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(reopened[0].packageFile));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The report still goes out.
    ASSERT_EQ(heldSends.size(), 1u);
    EXPECT_EQ(heldSends[0].first["live"], "reopened");
    heldSends[0].second.complete();
    loop.advance(std::chrono::seconds(1));
}

}  // namespace
