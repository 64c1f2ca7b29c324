#include "controller/recovery.h"

#include "controller/relay_adapters.h"
#include "controller_fixture.h"
#include "core/file_digest.h"
#include "evidence/evidence_run.h"
#include "evidence/pending_reports.h"
#include "sealed_reader.h"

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
            problems = testsupport::verifyRunFolder(folder, expected);
            return controller::evidenceSealing()(target, key, sessionId, folder);
        };
        s.relay.makeClient = [this](const session::CandidateIdentity&, const session::SessionDescriptor&,
                                    const QString&, const QString&) -> std::shared_ptr<controller::LiveRelayClient> {
            if (relayFails)
                return std::make_shared<FailingLiveClient>();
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

    QStringList problems = {QStringLiteral("not sealed")};
    bool relayFails = false;
};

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

    relayFails = true;
    const QString folder = interruptedRun(relayDescriptor());
    EXPECT_FALSE(controller::isRunLocked(folder));
    const std::vector<controller::ReopenedRun> reopened = recover();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(problems, QStringList());
    EXPECT_TRUE(QFileInfo::exists(liveFolder));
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

}  // namespace
