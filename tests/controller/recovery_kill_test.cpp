// Recovery killed at random moments: a real process (tools/vqrecover)
// recovers a real run folder and is killed with SIGKILL; the next start must
// find something it can recover whole, and the package it seals must hold
// every record the run had written.
#include "controller_fixture.h"
#include "sealed_reader.h"

#include "base/json.h"
#include "base/sha256.h"
#include "evidence/evidence_run.h"
#include "evidence/hash_chain.h"
#include "session/monitor_event_record.h"
#include "support/evidence_verifier.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace controllertest;

namespace {

constexpr int kTrials = 120;
constexpr int kRecords = 1500;

class RecoveryKilled : public testing::Test {
protected:
    RecoveryKilled()
    {
        QDir(root.path()).mkpath(QStringLiteral("config"));
        QDir(root.path()).mkpath(QStringLiteral("tmp"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    }

    // A run of kRecords records with checkpoints and screenshots that died
    // with a torn last line and the watchdog's note beside its log.
    void writeTemplateRun()
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        base::Future<std::shared_ptr<evidence::EvidenceRun>> opening = evidence::openEvidenceRun(
            session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("s-17")), descriptor,
            QDir(templateFolder()).filePath(QStringLiteral("candidate/work")));
        ASSERT_TRUE(loop.runUntilComplete(opening));
        std::shared_ptr<evidence::EvidenceRun> run = opening.result();
        run->log().setSigner(testSigner());
        for (int i = 0; i < kRecords; ++i) {
            std::vector<session::EvidenceFileEntry> files;
            session::MonitorEventRecord record = session::newMonitorEvent(
                QStringLiteral("window_change"), session::Severity::Info,
                base::Json{{"title", "Lecture notes, page " + std::to_string(i)}, {"i", i}});
            if (i == 0) {
                record.kind = QStringLiteral("session_start");
            } else if (i % 60 == 0) {
                record.kind = QStringLiteral("heartbeat");
            } else if (i % 100 == 0) {
                record = session::newMonitorEvent(QStringLiteral("messaging_app"), session::Severity::Flag);
                base::Future<session::EvidenceFileEntry> shooting = evidence::writeEvidenceFile(
                    *run, QStringLiteral("shots"), QStringLiteral("%1-at.jpg").arg(i), QByteArray(20'000, char(i)));
                ASSERT_TRUE(loop.runUntilComplete(shooting));
                files.push_back(shooting.result());
            }
            base::Future<std::int64_t> appending = run->log().appendRecord(record, files);
            ASSERT_TRUE(loop.runUntilComplete(appending));
            loop.advance(std::chrono::seconds(1));
        }
        runFolder = QFileInfo(run->folder()).fileName();
        const QString log = QDir(run->folder()).filePath(QStringLiteral("events.jsonl"));
        run.reset();
        written = readFile(log);
        QFile torn(log);
        ASSERT_TRUE(torn.open(QIODevice::Append));
        torn.write("{\"kind\":\"heartbeat\",\"severity\":\"in");
        torn.close();
        QFile note(QDir(QFileInfo(log).path()).filePath(QStringLiteral("watchdog.json")));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write(R"({"endedAt":"2026-12-26T07:00:00.000Z","exitCode":-9,"pid":4242})");
    }

    QString templateFolder() const { return root.filePath(QStringLiteral("template")); }

    // A fresh copy of the template for one trial; answers its root.
    QString freshTrial(int index)
    {
        const QString trial = root.filePath(QStringLiteral("trial-%1").arg(index));
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), templateFolder(), trial}), 0);
        QDir(trial).mkpath(QStringLiteral("output"));
        return trial;
    }

    std::unique_ptr<QProcess> startRecovery(const QString& trial)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProgram(QStringLiteral(VQ_TOOLS_DIR "/vqrecover"));
        process->setArguments({QStringLiteral("--work"), QDir(trial).filePath(QStringLiteral("candidate/work")),
                               QStringLiteral("--output"), QDir(trial).filePath(QStringLiteral("output")),
                               QStringLiteral("--signer-seed"), QString::fromLatin1(kSeedHex),
                               QStringLiteral("--key-id"), QString::fromLatin1(kKeyId)});
        process->start();
        EXPECT_TRUE(process->waitForStarted(30'000));
        return process;
    }

    // Recovers the trial to its end; false when the recovery failed.
    bool recoverToTheEnd(const QString& trial)
    {
        std::unique_ptr<QProcess> process = startRecovery(trial);
        const bool finished = process->waitForFinished(120'000);
        EXPECT_TRUE(finished);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        lastOutput = process->readAllStandardError();
        EXPECT_EQ(process->exitCode(), 0) << lastOutput.toStdString();
        return finished && process->exitCode() == 0;
    }

    // Whether the killed recovery got somewhere without finishing.
    bool leftMidway(const QString& trial) const
    {
        const QString folder = QDir(trial).filePath(QStringLiteral("candidate/work/") + runFolder);
        if (!QFileInfo::exists(folder))
            return false;
        const QByteArray log = readFile(QDir(folder).filePath(QStringLiteral("events.jsonl")));
        return !log.startsWith(written + "{\"kind\":\"heartbeat\",\"severity\":\"in")
               || QFileInfo::exists(QDir(folder).filePath(QStringLiteral("manifest.json")))
               || QFileInfo::exists(folder + QStringLiteral(".sealed"));
    }

    // The recovered trial: one package, nothing left to recover, every
    // record the run wrote, one recovered record after them, signed.
    void checkRecovered(const QString& trial)
    {
        const QString work = QDir(trial).filePath(QStringLiteral("candidate/work"));
        const QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << "left in the work folder: " << left.join(' ').toStdString();
        const QDir output(QDir(trial).filePath(QStringLiteral("output")));
        const QStringList packages = output.entryList({QStringLiteral("*.varnoquin")}, QDir::Files);
        ASSERT_EQ(packages.size(), 1) << packages.join(' ').toStdString();
        // What a sealing killed midway wrote is gone, and no plain copy of the
        // evidence is left anywhere.
        EXPECT_EQ(output.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), packages);
        const QStringList temporary =
            QDir(root.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        EXPECT_TRUE(temporary.isEmpty()) << temporary.join(' ').toStdString();
        const std::map<std::string, QByteArray> entries =
            openSealed(readFile(output.filePath(packages[0])), QDir(trial).filePath(QStringLiteral("package.zip")));
        ASSERT_TRUE(entries.count("events.jsonl"));
        const QByteArray log = entries.at("events.jsonl");
        ASSERT_TRUE(log.startsWith(written)) << "records the run wrote are missing from the package";
        const QList<QByteArray> added = log.mid(written.size()).split('\n');
        ASSERT_EQ(added.size(), 2);  // the recovered record and the end of its line
        const base::Json recovered = base::parseJson(added[0]);
        EXPECT_EQ(recovered["kind"], "recovered");
        EXPECT_EQ(recovered["reason"], "ended_by_force");
        EXPECT_EQ(recovered["logIntact"], true);
        EXPECT_EQ(recovered["seq"], kRecords);

        const QString opened = QDir(trial).filePath(QStringLiteral("opened"));
        for (const auto& [name, bytes] : entries) {
            const QString file = QDir(opened).filePath(QString::fromStdString(name));
            QDir().mkpath(QFileInfo(file).path());
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const base::Json meta = base::parseJson(entries.at("meta.json"));
        testsupport::EvidenceExpectations expected;
        expected.sessionId = testDescriptor().sessionId;
        expected.genesis = session::chainGenesisHash(expected.sessionId, base::jsonText(meta["startedAt"]));
        expected.metaHash = evidence::metaHash(meta);
        expected.publicKey = testSigner().publicKey();
        expected.keyId = QString::fromLatin1(kKeyId);
        expected.interrupted = true;
        expected.logIntact = true;
        // The verifier names the run after its folder; the opened copy is the run's own folder now.
        const QString asRun = QDir(trial).filePath(runFolder);
        ASSERT_TRUE(QDir().rename(opened, asRun));
        EXPECT_EQ(testsupport::verifyRunFolder(asRun, expected), QStringList());
    }

    testsupport::ManualLoop loop;
    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString runFolder;
    QByteArray written;  // what the run's log held, whole, before it died
    QByteArray lastOutput;
};

TEST_F(RecoveryKilled, AKillAtAnyMomentLeavesARunThatRecoversWhole)
{
    writeTemplateRun();
    ASSERT_FALSE(written.isEmpty());

    // One recovery that is not killed sets the span the kills fall in.
    const QString calibration = freshTrial(-1);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(recoverToTheEnd(calibration));
    const auto span = std::chrono::milliseconds(clock.elapsed());
    checkRecovered(calibration);

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> instant(0, span.count() * 6 / 5 + 1);
    int midway = 0;
    int sealingCut = 0;
    for (int index = 0; index < kTrials; ++index) {
        SCOPED_TRACE(testing::Message() << "trial " << index << " of seed " << seed);
        const QString trial = freshTrial(index);
        std::unique_ptr<QProcess> process = startRecovery(trial);
        // The kill falls at a random moment of a recovery as long as the one above.
        std::this_thread::sleep_for(std::chrono::milliseconds(instant(random)));
        process->kill();
        ASSERT_TRUE(process->waitForFinished(30'000));
        midway += leftMidway(trial) ? 1 : 0;
        sealingCut += QDir(QDir(trial).filePath(QStringLiteral("output")))
                              .entryList({QStringLiteral(".varnoquin-*")}, QDir::Dirs | QDir::Hidden)
                              .size();
        ASSERT_TRUE(recoverToTheEnd(trial));
        checkRecovered(trial);
        if (HasFatalFailure() || HasNonfatalFailure()) {
            ADD_FAILURE() << "the second recovery said: " << lastOutput.toStdString();
            return;
        }
        QDir(trial).removeRecursively();
    }
    // The trials prove something only if some kills came in the middle.
    EXPECT_GT(midway, 0);
    RecordProperty("killed_midway", midway);
    RecordProperty("killed_while_sealing", sealingCut);
}

}  // namespace
