#include "evidence/evidence_run.h"

#include "base/errors.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "platform/file_lock.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"
#include "evidence_fixtures.h"
#include "support/evidence_verifier.h"
#include "support/file_mode.h"
#include "support/manual_loop.h"
#include "support/session_fakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using base::Json;
using namespace evidence;
using namespace std::chrono_literals;

namespace {

constexpr char kStart[] = "2026-12-26T06:45:12.345Z";
constexpr char kRandomHex[] = "000102030405060708090a0b0c0d0e0f";

session::SessionDescriptor descriptor()
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("chem-final");
    d.title = QStringLiteral("Chemistry final");
    d.createdAt = QStringLiteral("2026-12-01T08:00:00.000Z");
    d.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    d.durationMinutes = 90;
    return d;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether another process finds the lock file locked: flock(1) fails at once then.
bool lockedForAnotherProcess(const QString& lockFile)
{
    QProcess probe;
    probe.start(QStringLiteral("flock"), {QStringLiteral("--nonblock"), QStringLiteral("--conflict-exit-code"),
                                          QStringLiteral("42"), lockFile, QStringLiteral("true")});
    EXPECT_TRUE(probe.waitForFinished(60'000));
    EXPECT_TRUE(probe.exitCode() == 0 || probe.exitCode() == 42) << probe.readAllStandardError().toStdString();
    return probe.exitCode() == 42;
}

class EvidenceRunTest : public testing::Test {
protected:
    EvidenceRunTest() { loop.setWallTime(*base::parseUtcTimeText(QString::fromLatin1(kStart))); }

    std::shared_ptr<EvidenceRun> open(session::RandomSource random = session::systemRandomBytes)
    {
        base::Future<std::shared_ptr<EvidenceRun>> opening =
            openEvidenceRun(session::CandidateIdentity(QStringLiteral(" Ada Lovelace "), QStringLiteral("s-17")),
                            descriptor(), workDir, std::move(random));
        EXPECT_TRUE(loop.runUntilComplete(opening));
        return opening.result();
    }

    session::EvidenceFileEntry write(EvidenceRun& run, const char* dir, const char* name, const QByteArray& bytes)
    {
        base::Future<session::EvidenceFileEntry> writing =
            writeEvidenceFile(run, QString::fromLatin1(dir), QString::fromLatin1(name), bytes);
        EXPECT_TRUE(loop.runUntilComplete(writing));
        return writing.result();
    }

    testsupport::ManualLoop loop;
    QTemporaryDir temp;
    QString workDir = QDir(temp.path()).filePath(QStringLiteral("candidate/work"));
};

}  // namespace

TEST_F(EvidenceRunTest, OpensTheRunFolderWithMetaLogAndLock)
{
    std::shared_ptr<EvidenceRun> run = open(testsupport::ScriptedRandomSource(QByteArray::fromHex(kRandomHex)));
    const QString name = QStringLiteral("20261226T064512345Z-") + QString::fromLatin1(kRandomHex);
    EXPECT_EQ(run->name(), name);
    EXPECT_EQ(run->folder(), QDir(workDir).filePath(name));
    EXPECT_TRUE(QFileInfo(run->folder() + QStringLiteral("/files")).isDir());
    EXPECT_TRUE(QFileInfo(run->folder() + QStringLiteral("/events.jsonl")).isFile());
    EXPECT_EQ(run->sessionId(), QStringLiteral("chem-final"));
    EXPECT_EQ(run->appVersion(), QStringLiteral("0.4.14"));
    EXPECT_EQ(run->startedAt(), QString::fromLatin1(kStart));

    const QByteArray metaText = readFile(run->folder() + QStringLiteral("/meta.json"));
    const Json meta = base::parseJson(metaText);
    EXPECT_EQ(metaText, base::indentedJsonBytes(meta));
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "session", "configHash", "candidate", "startedAt",
                                              "run", "appVersion", "host", "os"}));
    EXPECT_EQ(meta["format"], "varnoquin-evidence");
    EXPECT_EQ(meta["version"], 1);
    EXPECT_EQ(meta["session"], session::writeSessionFile(descriptor()));
    EXPECT_EQ(meta["configHash"], session::sessionConfigHash(descriptor()).toStdString());
    EXPECT_EQ(meta["candidate"], Json::parse(R"({"name":"Ada Lovelace","studentId":"s-17"})"));
    EXPECT_EQ(meta["startedAt"], kStart);
    EXPECT_EQ(meta["run"], name.toStdString());
    EXPECT_EQ(meta["appVersion"], "0.4.14");
    EXPECT_FALSE(base::jsonText(meta["os"]).isEmpty());
    EXPECT_EQ(run->metaDigest(), base::sha256Hex(base::canonicalJson(meta)));

    EXPECT_EQ(run->log().chain().seq, 0);
    EXPECT_EQ(run->log().chain().prev, session::chainGenesisHash(QStringLiteral("chem-final"), QString::fromLatin1(kStart)));
    EXPECT_FALSE(run->log().isSealed());
    EXPECT_FALSE(run->log().signer());
    EXPECT_EQ(run->filesWritten() + run->mediaBytes() + run->otherBytes() + run->flagCount(), 0);

    // The log chains from the run's genesis and names meta.json's digest.
    base::Future<std::int64_t> appended =
        run->log().appendRecord(session::newMonitorEvent(QStringLiteral("session_start"), session::Severity::Info));
    ASSERT_TRUE(loop.runUntilComplete(appended));
    base::Future<void> closed = run->log().closeSessionLog();
    ASSERT_TRUE(loop.runUntilComplete(closed));
    testsupport::EvidenceExpectations expected;
    expected.sessionId = run->sessionId();
    expected.genesis = session::chainGenesisHash(run->sessionId(), run->startedAt());
    expected.metaHash = run->metaDigest();
    EXPECT_EQ(testsupport::verifyRunFolder(run->folder(), expected), QStringList{});

    // The lock lies beside the folder, held until the run lets go of it.
    EXPECT_EQ(run->lockFile(), run->folder() + QStringLiteral(".lock"));
    EXPECT_TRUE(lockedForAnotherProcess(run->lockFile()));
    const QString lockFile = run->lockFile();
    run.reset();
    EXPECT_TRUE(QFileInfo(lockFile).isFile());
    EXPECT_FALSE(lockedForAnotherProcess(lockFile));
}

TEST_F(EvidenceRunTest, EverythingOfTheRunIsOwnerOnlyWhateverTheUmask)
{
    // meta.json holds the relay's write token and the candidate; the rest is
    // the candidate's evidence. Nobody else on the machine may read any of it.
    for (const mode_t mask : {mode_t(022), mode_t(000)}) {
        SCOPED_TRACE(mask);
        testsupport::ScopedUmask umask(mask);
        QDir(temp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(temp.path()));
        std::shared_ptr<EvidenceRun> run = open();
        run->log().setSigner(evidence_test::signerFromSeed(evidence_test::kRfcTest1Seed));
        write(*run, "shots", "1-at.jpg", "jpeg");
        base::Future<std::int64_t> appended =
            run->log().appendRecord(session::newMonitorEvent(QStringLiteral("session_start"), session::Severity::Info));
        ASSERT_TRUE(loop.runUntilComplete(appended));
        base::Future<void> closed = run->log().closeSessionLog();
        ASSERT_TRUE(loop.runUntilComplete(closed));

        const QString folder = run->folder();
        for (const QString& path : {QDir(temp.path()).filePath(QStringLiteral("candidate")), workDir, folder,
                                    folder + QStringLiteral("/files"), folder + QStringLiteral("/files/shots")}) {
            EXPECT_EQ(testsupport::fileMode(path), 0700) << path.toStdString();
        }
        for (const char* name : {"meta.json", "events.jsonl", "checkpoints.jsonl", "manifest.json", "attestation.json",
                                 "files/shots/1-at.jpg"}) {
            EXPECT_EQ(testsupport::fileMode(QDir(folder).filePath(QString::fromLatin1(name))), 0600) << name;
        }
        EXPECT_EQ(testsupport::fileMode(run->lockFile()), 0600);
    }
}

TEST_F(EvidenceRunTest, RunsStartedInTheSameMillisecondGetTheirOwnFolders)
{
    std::shared_ptr<EvidenceRun> first = open();
    std::shared_ptr<EvidenceRun> second = open();
    EXPECT_NE(first->name(), second->name());
    EXPECT_TRUE(first->name().startsWith(QStringLiteral("20261226T064512345Z-")));
    EXPECT_TRUE(second->name().startsWith(QStringLiteral("20261226T064512345Z-")));
    EXPECT_EQ(first->name().size(), 20 + 32);
}

TEST_F(EvidenceRunTest, LockHeldByAnotherProcessFailsTheOpeningAtOnce)
{
    const QString name = QStringLiteral("20261226T064512345Z-") + QString::fromLatin1(kRandomHex);
    const QString lockFile = QDir(workDir).filePath(name) + QStringLiteral(".lock");
    ASSERT_TRUE(QDir().mkpath(workDir));
    // The other process holds the lock until its standard input closes.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {lockFile, QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted(60'000));
    ASSERT_TRUE(loop.runUntil(
        [&] {
            try {
                platform::lockFileExclusive(lockFile);
                return false;
            } catch (const base::FileSystemError&) {
                return true;
            }
        },
        60s));

    base::Future<std::shared_ptr<EvidenceRun>> opening =
        openEvidenceRun(session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("1")), descriptor(), workDir,
                        testsupport::ScriptedRandomSource(QByteArray::fromHex(kRandomHex)));
    ASSERT_TRUE(loop.runUntilComplete(opening));
    try {
        opening.result();
        ADD_FAILURE() << "the run opened although its lock is held";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.path(), lockFile);
        EXPECT_EQ(error.operation(), QStringLiteral("lock"));
    }
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(60'000));
}

TEST_F(EvidenceRunTest, EvidenceFilesAreWrittenHashedAndCounted)
{
    std::shared_ptr<EvidenceRun> run = open();
    const struct {
        const char* dir;
        const char* name;
        QByteArray bytes;
        std::int64_t media;
        std::int64_t other;
    } files[] = {
        {"shots", "a-at.jpg", QByteArray(1000, 'j'), 1000, 0},
        {"shots", "b-at.JPG", QByteArray(500, 'J'), 1000, 500},     // the extension's case counts
        {"audio", "c-speech.wav", QByteArray(2000, 'w'), 3000, 500},
        {"audio", "c-speech.txt", QByteArray("hello"), 3000, 505},
        {"snapshots", "start.json", QByteArray("{}"), 3000, 507},
    };
    int count = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const session::EvidenceFileEntry entry = write(*run, f.dir, f.name, f.bytes);
        EXPECT_EQ(entry.path, QStringLiteral("files/%1/%2").arg(QString::fromLatin1(f.dir), QString::fromLatin1(f.name)));
        EXPECT_EQ(entry.sha256, base::sha256Hex(f.bytes));
        EXPECT_EQ(entry.bytes, f.bytes.size());
        EXPECT_EQ(readFile(QDir(run->folder()).filePath(entry.path)), f.bytes);
        EXPECT_EQ(run->filesWritten(), ++count);
        EXPECT_EQ(run->mediaBytes(), f.media);
        EXPECT_EQ(run->otherBytes(), f.other);
    }
    EXPECT_EQ(run->evidenceCost(), 3000 + 507 / 5);

    // A second file of the same name replaces the first.
    const session::EvidenceFileEntry again = write(*run, "snapshots", "start.json", QByteArray("[1]"));
    EXPECT_EQ(readFile(QDir(run->folder()).filePath(again.path)), QByteArray("[1]"));
    EXPECT_EQ(run->otherBytes(), 510);
}

TEST_F(EvidenceRunTest, AFailedWriteCountsNothing)
{
    std::shared_ptr<EvidenceRun> run = open();
    // A file where the folder should be.
    QFile blocker(run->folder() + QStringLiteral("/files/shots"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    base::Future<session::EvidenceFileEntry> writing =
        writeEvidenceFile(*run, QStringLiteral("shots"), QStringLiteral("x-at.jpg"), QByteArray(10, 'x'));
    ASSERT_TRUE(loop.runUntilComplete(writing));
    EXPECT_THROW(writing.result(), base::FileSystemError);
    EXPECT_EQ(run->filesWritten(), 0);
    EXPECT_EQ(run->mediaBytes(), 0);
}

TEST(EvidenceRun, FileTimeStampDropsSeparators)
{
    EXPECT_EQ(fileTimeStamp(*base::parseUtcTimeText(QStringLiteral("2026-12-26T06:45:12.345Z"))),
              QStringLiteral("20261226T064512345Z"));
    EXPECT_EQ(fileTimeStamp(*base::parseUtcTimeText(QStringLiteral("2026-01-02T03:04:05.000250Z"))),
              QStringLiteral("20260102T030405000250Z"));
}

TEST(EvidenceRun, FileSha256SyncReadsLargeFilesInPieces)
{
    QTemporaryDir temp;
    const QString path = QDir(temp.path()).filePath(QStringLiteral("big.bin"));
    QByteArray content(4 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    EXPECT_EQ(fileSha256Sync(path), base::sha256Hex(content));

    try {
        fileSha256Sync(QDir(temp.path()).filePath(QStringLiteral("missing")));
        ADD_FAILURE() << "a missing file was hashed";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.operation(), QStringLiteral("readSync failed"));
        EXPECT_TRUE(error.path().endsWith(QStringLiteral("missing")));
    }
}
