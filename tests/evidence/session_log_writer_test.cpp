#include "evidence/session_log_writer.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/sha256.h"
#include "evidence/line_sink.h"
#include "evidence_fixtures.h"
#include "support/evidence_verifier.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <limits>
#include <sys/resource.h>

using base::Json;
using namespace evidence;
using namespace evidence_test;

namespace {

constexpr char kMetaHash[] = "1cfd698983d9a66ad5b12bdde57a69cdebedb4b9f4426affa857efc424aeb6c8";
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<QByteArray> linesOf(const QString& path)
{
    QList<QByteArray> lines = readFile(path).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// A run folder in a temporary folder, and the loop the writer runs on.
class SessionLogWriterTest : public ::testing::Test {
protected:
    SessionLogWriterTest()
    {
        loop.setWallTime(wallTime(kStartedAt));
        QDir(temp.path()).mkdir(kRunName);
        runFolder = QDir(temp.path()).filePath(kRunName);
    }

    QString path(const char* name) const { return QDir(runFolder).filePath(name); }

    std::unique_ptr<SessionLogWriter> makeWriter(std::unique_ptr<LineSink> sink = nullptr)
    {
        if (!sink)
            sink = openEventLog(path("events.jsonl"));
        return std::make_unique<SessionLogWriter>(runFolder, std::move(sink), QString::fromLatin1(kSessionId),
                                                  genesisHash(QString::fromLatin1(kSessionId), QString::fromLatin1(kStartedAt)),
                                                  QString::fromLatin1(kMetaHash));
    }

    testsupport::EvidenceExpectations expectations(const std::optional<BuildSigner>& signer) const
    {
        testsupport::EvidenceExpectations expected;
        expected.sessionId = QString::fromLatin1(kSessionId);
        expected.genesis = genesisHash(QString::fromLatin1(kSessionId), QString::fromLatin1(kStartedAt));
        expected.metaHash = QString::fromLatin1(kMetaHash);
        if (signer) {
            expected.publicKey = signer->publicKey();
            expected.keyId = signer->keyId();
        }
        return expected;
    }

    template <typename T>
    T await(const base::Future<T>& future)
    {
        EXPECT_TRUE(loop.runUntilComplete(future));
        return future.result();
    }

    // An empty evidence file where a record says one lies (the verifier checks it).
    void placeEmptyFile(const char* relative)
    {
        const QString file = path(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile empty(file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }

    session::MonitorEventRecord event(const char* kind, session::Severity severity = session::Severity::Info, Json data = Json::object())
    {
        return session::newMonitorEvent(QString::fromLatin1(kind), severity, std::move(data));
    }

    testsupport::ManualLoop loop;
    QTemporaryDir temp;
    QString runFolder;
};

}  // namespace

TEST_F(SessionLogWriterTest, VectorRunFromFirstRecordToAttestation)
{
    auto writer = makeWriter();
    writer->setSigner(signerFromSeed(kRfcTest1Seed));
    Json data = Json::object();
    data["title"] = "Notes \u2014 \u7b14\u8bb0\n";
    data["pid"] = 4242;
    data["score"] = 0.1;
    data["big"] = 1e16;
    const std::vector<session::EvidenceFileEntry> files{
        {QStringLiteral("files/shots/20260504T090307250431Z-focus-at.jpg"), QString::fromLatin1(kEmptySha), 0}};
    const session::MonitorEventRecord record = session::newMonitorEvent(QStringLiteral("focus_change"), session::Severity::Flag, data,
                                                      wallTime("2026-05-04T09:03:07.250431Z"));
    EXPECT_EQ(await(writer->appendRecord(record, files)), 0);

    const QList<QByteArray> events = linesOf(path("events.jsonl"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].size(), 538);
    EXPECT_TRUE(events[0].endsWith("\"hash\":\"e7a708113617308762b8ebbafbc68d7c80d248195f77ec62df898c47e1a1bfa7\"}"));
    const QList<QByteArray> checkpoints = linesOf(path("checkpoints.jsonl"));
    ASSERT_EQ(checkpoints.size(), 1);
    EXPECT_EQ(checkpoints[0],
              "{\"seq\":0,\"hash\":\"e7a708113617308762b8ebbafbc68d7c80d248195f77ec62df898c47e1a1bfa7\","
              "\"keyId\":\"0123456789abcdef\",\"sig\":\"zSn7jwqFgdhkXPtk503pa+87nV+YW8osZr+p2txOYwjxWoLvjE5mwazRZl1b0PDwYSkfHE2D0qmsnLQDzMFuAg==\"}");
    EXPECT_EQ(checkpoints[0].size(), 207);
    EXPECT_EQ(writer->otherBytes(), 539 + 208);
    EXPECT_EQ(writer->flaggedCount(), 1);

    loop.setWallTime(wallTime("2026-05-04T10:03:07.250Z"));
    await(writer->closeSessionLog());
    EXPECT_EQ(base::sha256Hex(readFile(path("manifest.json"))),
              "d49eddcf752f5cca20e2655b32a11c46e4fc46b5fbfa8706d06345180f8ce767");
    EXPECT_TRUE(readFile(path("attestation.json"))
                    .endsWith("\"signature\":\"H/XUh1eBEnPt2HH2+Jiy5ar5qebTiJ5rzLXfEGfVYvcS10Pne6nm8qEMz8X6NsCjfBGuX5X4Lxo3cV0dY/P0DQ==\"}"));
    placeEmptyFile("files/shots/20260504T090307250431Z-focus-at.jpg");
    EXPECT_EQ(testsupport::verifyRunFolder(runFolder, expectations(writer->signer())), QStringList());
    for (const char* name : {"events.jsonl", "checkpoints.jsonl", "manifest.json", "attestation.json"})
        EXPECT_EQ(QFileInfo(path(name)).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser) << name;
}

TEST_F(SessionLogWriterTest, ThousandOverlappingAppendsKeepCallOrder)
{
    auto writer = makeWriter();
    writer->setSigner(signerFromSeed(kRfcTest1Seed));
    std::vector<base::Future<std::int64_t>> appends;
    std::vector<std::int64_t> completions;
    for (int i = 0; i < 1000; ++i) {
        const char* kind = i == 500 ? "heartbeat" : "tick";
        Json data{{"i", i}, {"title", "\xE7\xAC\x94\xE8\xAE\xB0 notes"}};
        appends.push_back(writer->appendRecord(event(kind, i % 10 == 9 ? session::Severity::Flag : session::Severity::Info, data)));
        appends.back().then([&completions, future = appends.back()] { completions.push_back(future.result()); });
    }
    EXPECT_EQ(writer->chain().seq, 1000);
    ASSERT_TRUE(loop.runUntilComplete(appends.back()));
    loop.runUntilIdle();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(appends[static_cast<std::size_t>(i)].result(), i);
    std::vector<std::int64_t> inOrder(1000);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(completions, inOrder);

    const QList<QByteArray> events = linesOf(path("events.jsonl"));
    ASSERT_EQ(events.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(base::parseJson(events[i])["i"], i);
    // The clock stood still: the first record and the heartbeat were due.
    const QList<QByteArray> checkpoints = linesOf(path("checkpoints.jsonl"));
    ASSERT_EQ(checkpoints.size(), 2);
    EXPECT_EQ(base::parseJson(checkpoints[1])["seq"], 500);
    EXPECT_EQ(writer->flaggedCount(), 100);

    await(writer->closeSessionLog());
    EXPECT_EQ(testsupport::verifyRunFolder(runFolder, expectations(writer->signer())), QStringList());
}

TEST(CheckpointCadence, FlagsWaitTenSecondsAfterTheLastChosenCheckpoint)
{
    const base::MonotonicTime start{};
    using std::chrono::microseconds;
    struct Case {
        const char* what;
        bool isFirst;
        const char* kind;
        session::Severity severity;
        std::optional<base::MonotonicTime> last;
        base::MonotonicTime now;
        bool due;
    };
    const Case cases[] = {
        {"first record", true, "tick", session::Severity::Info, std::nullopt, start, true},
        {"heartbeat", false, "heartbeat", session::Severity::Info, start, start, true},
        {"flag, never one before", false, "x", session::Severity::Flag, std::nullopt, start, true},
        {"flag at 9,999,999 us", false, "x", session::Severity::Flag, start, start + microseconds(9'999'999), false},
        {"flag at 10,000,000 us", false, "x", session::Severity::Flag, start, start + microseconds(10'000'000), true},
        {"info long after", false, "x", session::Severity::Info, start, start + std::chrono::hours(1), false},
        {"context long after", false, "x", session::Severity::Context, start, start + std::chrono::hours(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isCheckpointDue(c.isFirst, QString::fromLatin1(c.kind), c.severity, c.last, c.now), c.due);
    }
}

TEST_F(SessionLogWriterTest, CheckpointsFollowTheVirtualClock)
{
    auto writer = makeWriter();
    writer->setSigner(signerFromSeed(kRfcTest1Seed));
    std::vector<std::int64_t> expected;
    auto append = [&](const char* kind, session::Severity severity, bool due) {
        const std::int64_t seq = await(writer->appendRecord(event(kind, severity)));
        if (due)
            expected.push_back(seq);
    };
    append("start", session::Severity::Info, true);
    loop.advance(std::chrono::seconds(5));
    append("focus", session::Severity::Flag, false);
    loop.advance(std::chrono::milliseconds(4999));
    append("focus", session::Severity::Flag, false);
    loop.advance(std::chrono::milliseconds(1));
    append("focus", session::Severity::Flag, true);
    append("focus", session::Severity::Flag, false);
    append("heartbeat", session::Severity::Info, true);
    loop.advance(std::chrono::seconds(9));
    append("focus", session::Severity::Flag, false);
    loop.advance(std::chrono::seconds(1));
    append("note", session::Severity::Info, false);
    append("focus", session::Severity::Flag, true);

    std::vector<std::int64_t> written;
    for (const QByteArray& line : linesOf(path("checkpoints.jsonl")))
        written.push_back(base::parseJson(line)["seq"].get<std::int64_t>());
    EXPECT_EQ(written, expected);
}

TEST_F(SessionLogWriterTest, CheckpointWaitsForBothLogsOnTheDisk)
{
    // A checkpoint syncs the events and the checkpoints before it, both at once, and writes its
    // own line only when both are on the disk, whichever lands first; the records behind it wait.
    for (const bool eventsFirst : {true, false}) {
        SCOPED_TRACE(eventsFirst ? "events synced first" : "checkpoints synced first");
        auto events = std::make_shared<ScriptedLineSink::State>();
        auto checkpoints = std::make_shared<ScriptedLineSink::State>();
        auto writer = makeWriter(std::make_unique<ScriptedLineSink>(events));
        writer->setSigner(signerFromSeed(kRfcTest1Seed));
        writer->setCheckpointSinkOpener(
            [checkpoints](const QString&) { return std::make_unique<ScriptedLineSink>(checkpoints); });
        EXPECT_EQ(await(writer->appendRecord(event("start"))), 0);
        ASSERT_EQ(checkpoints->lines.size(), 1u);

        events->holdingSyncs = true;
        checkpoints->holdingSyncs = true;
        base::Future<std::int64_t> heartbeat = writer->appendRecord(event("heartbeat"));
        base::Future<std::int64_t> after = writer->appendRecord(event("tick"));
        loop.runUntilIdle();
        ASSERT_EQ(events->heldSyncs.size(), 1u);
        ASSERT_EQ(checkpoints->heldSyncs.size(), 1u);
        EXPECT_EQ(events->lines.size(), 2u);

        auto land = [](ScriptedLineSink::State& state) {
            state.heldSyncs.front().complete();
            state.heldSyncs.pop_front();
        };
        land(eventsFirst ? *events : *checkpoints);
        loop.runUntilIdle();
        EXPECT_EQ(checkpoints->lines.size(), 1u);
        EXPECT_FALSE(heartbeat.isReady());
        EXPECT_FALSE(after.isReady());
        land(eventsFirst ? *checkpoints : *events);
        EXPECT_EQ(await(heartbeat), 1);
        EXPECT_EQ(await(after), 2);
        ASSERT_EQ(checkpoints->lines.size(), 2u);
        EXPECT_EQ(base::parseJson(checkpoints->lines[1])["seq"], 1);
        EXPECT_EQ(events->lines.size(), 3u);
    }
}

TEST_F(SessionLogWriterTest, SealingRefusesNewAppendsWhileQueuedWritesLand)
{
    auto state = std::make_shared<ScriptedLineSink::State>();
    state->holding = true;
    auto writer = makeWriter(std::make_unique<ScriptedLineSink>(state));
    std::vector<base::Future<std::int64_t>> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(writer->appendRecord(event("tick")));
    loop.runUntilIdle();
    EXPECT_EQ(state->held.size(), 1u);

    base::Future<void> closing = writer->closeSessionLog();
    EXPECT_TRUE(writer->isSealed());
    base::Future<std::int64_t> late = writer->appendRecord(event("late"));
    ASSERT_TRUE(late.isReady());
    try {
        late.result();
        ADD_FAILURE() << "append after sealing succeeded";
    } catch (const base::StateError& e) {
        EXPECT_EQ(e.message(), "证据已封存，不再记录");
    }
    loop.runUntilIdle();
    EXPECT_FALSE(closing.isReady());

    ScriptedLineSink::release(*state);
    loop.runUntilIdle();
    ScriptedLineSink::release(*state);
    loop.runUntilIdle();
    ScriptedLineSink::release(*state);
    await(closing);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(queued[static_cast<std::size_t>(i)].result(), i);
    EXPECT_EQ(state->lines.size(), 3u);
    EXPECT_TRUE(state->closed);
    const Json manifest = base::parseJson(readFile(path("manifest.json")));
    EXPECT_EQ(manifest["eventCount"], 3);
    EXPECT_EQ(manifest["chainHead"], writer->chain().prev.toStdString());
    EXPECT_EQ(manifest["metaSha256"], kMetaHash);
    EXPECT_FALSE(QFileInfo::exists(path("attestation.json")));

    // A second close answers the first one's operation.
    base::Future<void> again = writer->closeSessionLog();
    ASSERT_TRUE(loop.runUntilComplete(again));
    EXPECT_FALSE(again.hasError());
    EXPECT_EQ(state->lines.size(), 3u);
}

TEST_F(SessionLogWriterTest, FailedWriteReachesItsCallerAndLaterAppendsLand)
{
    auto state = std::make_shared<ScriptedLineSink::State>();
    state->failWrites = {1};
    auto writer = makeWriter(std::make_unique<ScriptedLineSink>(state));
    base::Future<std::int64_t> first = writer->appendRecord(event("a"));
    base::Future<std::int64_t> second = writer->appendRecord(event("b"));
    base::Future<std::int64_t> third = writer->appendRecord(event("c"));
    ASSERT_TRUE(loop.runUntilComplete(third));
    EXPECT_EQ(first.result(), 0);
    EXPECT_TRUE(second.hasError());
    EXPECT_THROW(second.result(), base::FileSystemError);
    EXPECT_EQ(third.result(), 2);
    ASSERT_EQ(state->lines.size(), 2u);
    const Json last = base::parseJson(state->lines[1]);
    EXPECT_EQ(last["seq"], 2);
    EXPECT_NE(last["prev"], base::parseJson(state->lines[0])["hash"]);
    EXPECT_EQ(writer->otherBytes(), static_cast<std::int64_t>(state->lines[0].size() + state->lines[1].size() + 2));
}

TEST_F(SessionLogWriterTest, NonFiniteRealFailsWithoutMovingTheChain)
{
    auto writer = makeWriter();
    base::Future<std::int64_t> bad =
        writer->appendRecord(event("x", session::Severity::Info, Json{{"ratio", std::numeric_limits<double>::quiet_NaN()}}));
    ASSERT_TRUE(loop.runUntilComplete(bad));
    EXPECT_THROW(bad.result(), base::FormatError);
    EXPECT_EQ(writer->chain().seq, 0);
    EXPECT_EQ(await(writer->appendRecord(event("y"))), 0);
    const QList<QByteArray> lines = linesOf(path("events.jsonl"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(base::parseJson(lines[0]).contains("meta"));
}

TEST_F(SessionLogWriterTest, FilesAndMetaAreTheLogsOwnMembers)
{
    auto writer = makeWriter();
    const Json data{{"files", "from data"}, {"meta", "from data"}, {"x", 1}};
    await(writer->appendRecord(event("a", session::Severity::Info, data)));
    await(writer->appendRecord(event("b", session::Severity::Info, data)));
    await(writer->appendRecord(event("c", session::Severity::Info, data), {{QStringLiteral("files/shots/c-at.jpg"), QString::fromLatin1(kEmptySha), 0}}));
    const QList<QByteArray> lines = linesOf(path("events.jsonl"));
    ASSERT_EQ(lines.size(), 3);
    auto keysOf = [](const QByteArray& line) {
        std::vector<std::string> keys;
        const Json record = base::parseJson(line);
        for (auto it = record.begin(); it != record.end(); ++it)
            keys.push_back(it.key());
        return keys;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(lines[0]), (Keys{"kind", "severity", "t", "meta", "x", "seq", "prev", "hash"}));
    EXPECT_EQ(base::parseJson(lines[0])["meta"], kMetaHash);
    EXPECT_EQ(keysOf(lines[1]), (Keys{"kind", "severity", "t", "x", "seq", "prev", "hash"}));
    EXPECT_EQ(keysOf(lines[2]), (Keys{"kind", "severity", "t", "files", "x", "seq", "prev", "hash"}));
    EXPECT_EQ(base::parseJson(lines[2])["files"][0]["path"], "files/shots/c-at.jpg");
    await(writer->closeSessionLog());
    placeEmptyFile("files/shots/c-at.jpg");
    EXPECT_EQ(testsupport::verifyRunFolder(runFolder, expectations(std::nullopt)), QStringList());
}

TEST_F(SessionLogWriterTest, WriteTornByTheFileSizeLimitIsCutBack)
{
    auto writer = makeWriter();
    EXPECT_EQ(await(writer->appendRecord(event("first"))), 0);
    const qint64 whole = QFileInfo(path("events.jsonl")).size();

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(whole + 40);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    base::Future<std::int64_t> torn = writer->appendRecord(event("second", session::Severity::Info, Json{{"pad", std::string(200, 'x')}}));
    loop.runUntilComplete(torn);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(torn.hasError());
    EXPECT_EQ(QFileInfo(path("events.jsonl")).size(), whole);
    EXPECT_EQ(await(writer->appendRecord(event("third"))), 2);
    const QList<QByteArray> lines = linesOf(path("events.jsonl"));
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines)
        EXPECT_NO_THROW(base::parseJson(line)) << line.toStdString();
    EXPECT_EQ(base::parseJson(lines[1])["kind"], "third");
}

TEST_F(SessionLogWriterTest, TornLineThatCannotBeCutFailsTheNextAppend)
{
    auto file = std::make_shared<TearingFile::State>();
    auto writer = makeWriter(makeFileLineSink(std::make_unique<TearingFile>(file), path("events.jsonl")));
    EXPECT_EQ(await(writer->appendRecord(event("a"))), 0);
    const std::string afterFirst = file->content;

    file->tearAfter = 5;
    file->truncateFailures = 2;
    base::Future<std::int64_t> torn = writer->appendRecord(event("b"));
    base::Future<std::int64_t> blocked = writer->appendRecord(event("c"));
    base::Future<std::int64_t> resumed = writer->appendRecord(event("d"));
    ASSERT_TRUE(loop.runUntilComplete(resumed));
    EXPECT_TRUE(torn.hasError());
    EXPECT_TRUE(blocked.hasError());
    EXPECT_EQ(resumed.result(), 3);
    ASSERT_TRUE(file->content.starts_with(afterFirst));
    const std::string rest = file->content.substr(afterFirst.size());
    EXPECT_EQ(base::parseJson(rest.substr(0, rest.size() - 1))["kind"], "d");
    EXPECT_EQ(rest.back(), '\n');
}

// The appends of one turn of the loop go out in one write; where it tears, the lines it carried
// whole stand, the torn one fails and is cut back, and the later ones are written on their own.
TEST_F(SessionLogWriterTest, OneTurnsAppendsTornInTheMiddleKeepTheirWholeLines)
{
    // The same records through a sink in memory give the length of the second line.
    auto probe = std::make_shared<ScriptedLineSink::State>();
    auto probeWriter = makeWriter(std::make_unique<ScriptedLineSink>(probe));
    await(probeWriter->appendRecord(event("a")));
    await(probeWriter->appendRecord(event("b")));
    const std::size_t secondLine = probe->lines[1].size() + 1;

    auto file = std::make_shared<TearingFile::State>();
    auto writer = makeWriter(makeFileLineSink(std::make_unique<TearingFile>(file), path("events.jsonl")));
    EXPECT_EQ(await(writer->appendRecord(event("a"))), 0);
    const std::string afterFirst = file->content;
    file->tearAfter = secondLine + 5;
    base::Future<std::int64_t> whole = writer->appendRecord(event("b"));
    base::Future<std::int64_t> torn = writer->appendRecord(event("c"));
    base::Future<std::int64_t> after = writer->appendRecord(event("d"));
    ASSERT_TRUE(loop.runUntilComplete(after));
    EXPECT_EQ(whole.result(), 1);
    EXPECT_TRUE(torn.hasError());
    EXPECT_EQ(after.result(), 3);
    ASSERT_TRUE(file->content.starts_with(afterFirst));
    const QList<QByteArray> lines =
        QByteArray::fromStdString(file->content.substr(afterFirst.size())).split('\n');
    ASSERT_EQ(lines.size(), 3);  // b, d and the empty rest after the last line feed
    EXPECT_EQ(base::parseJson(lines[0])["kind"], "b");
    EXPECT_EQ(base::parseJson(lines[1])["kind"], "d");
    EXPECT_EQ(base::parseJson(lines[1])["seq"], 3);
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST_F(SessionLogWriterTest, FailedCheckpointIsOnlyADiagnostic)
{
    QDir(runFolder).mkdir("checkpoints.jsonl");
    QStringList diagnostics;
    base::setDiagnosticSink([&](const QString& line) { diagnostics << line; });
    auto writer = makeWriter();
    writer->setSigner(signerFromSeed(kRfcTest1Seed));
    EXPECT_EQ(await(writer->appendRecord(event("start"))), 0);
    base::setDiagnosticSink({});
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics[0].startsWith("写检查点失败：")) << diagnostics[0].toStdString();
    EXPECT_GT(diagnostics[0].size(), 8);
    EXPECT_EQ(writer->otherBytes(), readFile(path("events.jsonl")).size());
}

TEST_F(SessionLogWriterTest, WithoutSignerNoCheckpointsAndNoAttestation)
{
    auto writer = makeWriter();
    for (const char* kind : {"session_start", "heartbeat", "focus"})
        await(writer->appendRecord(event(kind, session::Severity::Flag)));
    await(writer->closeSessionLog());
    EXPECT_FALSE(QFileInfo::exists(path("checkpoints.jsonl")));
    EXPECT_FALSE(QFileInfo::exists(path("attestation.json")));
    EXPECT_EQ(testsupport::verifyRunFolder(runFolder, expectations(std::nullopt)), QStringList());
}

TEST_F(SessionLogWriterTest, EmptyLogClosesOnTheGenesisValue)
{
    auto writer = makeWriter();
    writer->setSigner(signerFromSeed(kRfcTest1Seed));
    await(writer->closeSessionLog());
    const Json manifest = base::parseJson(readFile(path("manifest.json")));
    EXPECT_EQ(manifest["eventCount"], 0);
    EXPECT_EQ(manifest["chainHead"], "5d01db2a0883fb2cebcf5f2b04171a08eca9414dec90a84400b588053a85c80f");
    EXPECT_TRUE(QFileInfo::exists(path("attestation.json")));
    EXPECT_FALSE(QFileInfo::exists(path("checkpoints.jsonl")));
    EXPECT_EQ(testsupport::verifyRunFolder(runFolder, expectations(writer->signer())), QStringList());
}
