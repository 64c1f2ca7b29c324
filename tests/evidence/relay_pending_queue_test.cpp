#include "evidence/relay_pending_queue.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "evidence/relay_client.h"
#include "support/manual_loop.h"
#include "support/scripted_protection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <deque>

namespace {

struct Report {
    QString what;
    QString error;
};

class RelayQueueTest : public ::testing::Test {
protected:
    RelayQueueTest()
    {
        m_queue = std::make_shared<evidence::RelayPendingQueue>(
            evidence::relayPendingFile(m_dir.filePath(QStringLiteral("run-1"))),
            [this](const evidence::RelayItem& item) -> base::Future<void> {
                m_sent.push_back(item.payload["n"].get<int>());
                if (!m_failures.empty()) {
                    std::exception_ptr failure = m_failures.front();
                    m_failures.pop_front();
                    return base::Future<void>::failed(failure);
                }
                if (!m_blocked)
                    return base::Future<void>::ready();
                base::Completer<void> completer;
                m_held.push_back(completer);
                return completer.future();
            },
            [this](const QString& what, const std::exception_ptr& error) {
                m_reports.push_back({what, base::errorMessage(error)});
            },
            m_protection);
    }

    void enqueue(int n, const char* kind = "item") { m_queue->enqueueRelayItem(QString::fromLatin1(kind), {{"n", n}}); }

    // Lets the held delivery succeed and runs until the next one is held or none is left.
    void releaseOne()
    {
        ASSERT_FALSE(m_held.empty());
        base::Completer<void> completer = m_held.front();
        m_held.pop_front();
        completer.complete();
        m_loop.runUntilIdle();
    }

    QString spillFile() const { return m_queue->spillFile(); }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
    std::shared_ptr<testsupport::ScriptedProtection> m_protection = std::make_shared<testsupport::ScriptedProtection>();
    std::shared_ptr<evidence::RelayPendingQueue> m_queue;
    std::vector<int> m_sent;
    std::deque<base::Completer<void>> m_held;
    std::vector<Report> m_reports;
    bool m_blocked = false;
    std::deque<std::exception_ptr> m_failures;  // the answers of the next sends, in order
};

std::exception_ptr relayAnswered(int status)
{
    return std::make_exception_ptr(evidence::RelayStatusError(status, QUrl(QStringLiteral("https://relay.test/"))));
}

TEST_F(RelayQueueTest, SpillFileIsBesideTheRunFolder)
{
    EXPECT_EQ(evidence::relayPendingFile(QStringLiteral("/w/run-1/")), QStringLiteral("/w/run-1.relay-pending"));
}

TEST_F(RelayQueueTest, ItemsWaitWhileTheRelayIsAwayAndGoOutInOrder)
{
    const struct {
        const char* name;
        std::exception_ptr failure;
    } cases[] = {
        {"unreachable", std::make_exception_ptr(evidence::RelayUnreachableError(QStringLiteral("中转连接失败：refused")))},
        {"timed out", std::make_exception_ptr(base::TimeoutError(QStringLiteral("中转请求超时：https://relay.test/")))},
        {"503", relayAnswered(503)},
        {"500", relayAnswered(500)},
        {"429", relayAnswered(429)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sent.clear();
        m_reports.clear();
        m_failures.assign(3, c.failure);
        for (int n = 1; n <= 5; ++n)
            enqueue(n, n == 1 ? "fingerprint" : "item");
        m_loop.runUntilIdle();
        EXPECT_EQ(m_sent, std::vector<int>{1});
        EXPECT_TRUE(m_queue->isWaitingToRetry());
        EXPECT_EQ(m_queue->pendingCount(), 5);
        // Two seconds, then twice as long each time.
        m_loop.advance(std::chrono::milliseconds(1999));
        EXPECT_EQ(m_sent, std::vector<int>{1});
        m_loop.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(m_sent, (std::vector<int>{1, 1}));
        m_loop.advance(std::chrono::seconds(4));
        EXPECT_EQ(m_sent, (std::vector<int>{1, 1, 1}));
        m_loop.advance(std::chrono::seconds(8));
        EXPECT_EQ(m_sent, (std::vector<int>{1, 1, 1, 1, 2, 3, 4, 5}));
        // The outage is told once, not at every attempt.
        ASSERT_EQ(m_reports.size(), 1u);
        EXPECT_EQ(m_reports[0].what, QStringLiteral("fingerprint"));
        EXPECT_EQ(m_queue->pendingCount(), 0);
        EXPECT_FALSE(m_queue->draining().has_value());
    }
}

TEST_F(RelayQueueTest, OnlyARefusalOrAnItemThatCannotBeSentIsDropped)
{
    QStringList diagnostics;
    base::setDiagnosticSink([&diagnostics](const QString& line) { diagnostics << line; });
    m_failures = {relayAnswered(404), std::make_exception_ptr(base::FileSystemError(
                                          QStringLiteral("copy"), QStringLiteral("files/a-at.jpg"), QStringLiteral("gone"))),
                  std::make_exception_ptr(base::FileSystemError(QStringLiteral("copy"), QStringLiteral("files/a-at.jpg"),
                                                                QStringLiteral("gone"))),
                  std::make_exception_ptr(base::FileSystemError(QStringLiteral("copy"), QStringLiteral("files/a-at.jpg"),
                                                                QStringLiteral("gone")))};
    for (int n = 1; n <= 3; ++n)
        enqueue(n);
    ASSERT_TRUE(m_loop.advanceUntilComplete(*m_queue->draining()));
    base::setDiagnosticSink({});
    // 1 refused at once; 2 given up after three attempts; 3 delivered.
    EXPECT_EQ(m_sent, (std::vector<int>{1, 2, 2, 2, 3}));
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0].error, QStringLiteral("中转返回 404"));
    ASSERT_EQ(diagnostics.size(), 2);
    EXPECT_TRUE(diagnostics[0].startsWith(QStringLiteral("relay: dropped a live item (item) after the relay refused it")));
    EXPECT_TRUE(diagnostics[1].contains(QStringLiteral("could not be sent"))) << diagnostics[1].toStdString();
    EXPECT_EQ(m_queue->pendingCount(), 0);
    EXPECT_FALSE(QFile::exists(spillFile()));
}

TEST_F(RelayQueueTest, CloseGivesUpTheWaitForTheNextAttempt)
{
    m_failures.assign(10, relayAnswered(502));
    for (int n = 1; n <= 40; ++n)
        enqueue(n);
    m_loop.runUntilIdle();
    ASSERT_TRUE(m_queue->isWaitingToRetry());
    EXPECT_EQ(m_queue->pendingCount(), 40);
    const base::Future<void> draining = *m_queue->draining();
    m_queue->stopRelayQueue();
    m_loop.runUntilIdle();
    EXPECT_TRUE(draining.isReady());
    EXPECT_FALSE(m_queue->isWaitingToRetry());
    EXPECT_EQ(m_loop.pendingTimers(), 0u);
    EXPECT_EQ(m_queue->pendingCount(), 0);
    EXPECT_FALSE(QFile::exists(spillFile()));
}

TEST_F(RelayQueueTest, BlockedRelaySpillsBeyondThirtyTwoAndKeepsOrder)
{
    m_blocked = true;
    for (int n = 1; n <= 40; ++n)
        enqueue(n);
    EXPECT_EQ(m_queue->pendingCount(), 40);
    EXPECT_TRUE(m_queue->isInFlight());
    EXPECT_EQ(m_queue->memoryCount(), 32u);
    EXPECT_EQ(m_queue->spilledCount(), 7);
    ASSERT_TRUE(QFile::exists(spillFile()));
    // What lies on disk is protected.
    QFile file(spillFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    EXPECT_FALSE(onDisk.contains("\"n\""));
    EXPECT_TRUE(onDisk.contains("scripted:candidate"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // With memory no longer full, new items still go behind the spilled ones.
    releaseOne();
    enqueue(41);
    EXPECT_EQ(m_queue->memoryCount(), 31u);
    EXPECT_EQ(m_queue->spilledCount(), 8);
    while (m_queue->spilledCount() > 0)
        releaseOne();
    EXPECT_FALSE(QFile::exists(spillFile()));
    enqueue(42);
    EXPECT_EQ(m_queue->spilledCount(), 0);
    while (!m_held.empty())
        releaseOne();
    std::vector<int> expected;
    for (int n = 1; n <= 42; ++n)
        expected.push_back(n);
    EXPECT_EQ(m_sent, expected);
    EXPECT_TRUE(m_reports.empty());
    EXPECT_EQ(m_queue->pendingCount(), 0);
}

TEST_F(RelayQueueTest, DamagedFrameDropsTheSpillFile)
{
    m_blocked = true;
    for (int n = 1; n <= 36; ++n)
        enqueue(n);
    ASSERT_EQ(m_queue->spilledCount(), 3);
    {
        // The first frame claims more bytes than were written.
        QFile file(spillFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(file.size()), length.data());
        file.write(length);
    }
    while (m_queue->memoryCount() > 0 || m_queue->isInFlight()) {
        if (m_held.empty())
            break;
        releaseOne();
    }
    ASSERT_TRUE(m_queue->draining() == std::nullopt || m_loop.runUntilComplete(*m_queue->draining()));
    EXPECT_EQ(m_sent.size(), 33u);
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].what, QStringLiteral("queue"));
    EXPECT_EQ(m_reports[0].error, QStringLiteral("Invalid local relay queue frame"));
    EXPECT_EQ(m_queue->pendingCount(), 0);
    EXPECT_FALSE(QFile::exists(spillFile()));
}

TEST_F(RelayQueueTest, ProtectionFailureLosesOnlyThatItem)
{
    m_blocked = true;
    for (int n = 1; n <= 33; ++n)
        enqueue(n);
    m_protection->setFailProtect(true);
    enqueue(34, "fingerprint");
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].what, QStringLiteral("fingerprint"));
    EXPECT_EQ(m_reports[0].error, QStringLiteral("DPAPI 加密失败"));
    EXPECT_EQ(m_queue->pendingCount(), 33);
}

TEST_F(RelayQueueTest, CloseForgetsWaitingItemsAndIgnoresNewOnes)
{
    m_blocked = true;
    for (int n = 1; n <= 35; ++n)
        enqueue(n);
    ASSERT_TRUE(QFile::exists(spillFile()));
    const base::Future<void> draining = *m_queue->draining();
    m_queue->stopRelayQueue();
    EXPECT_FALSE(QFile::exists(spillFile()));
    enqueue(36);
    EXPECT_EQ(m_queue->pendingCount(), 1);  // only the one in flight
    releaseOne();
    ASSERT_TRUE(m_loop.runUntilComplete(draining));
    EXPECT_EQ(m_sent, std::vector<int>{1});
    EXPECT_TRUE(m_reports.empty());
    EXPECT_EQ(m_queue->pendingCount(), 0);
}

}  // namespace

#include "evidence/relay_client.h"
#include "support/test_relay.h"

namespace {

TEST(RelayQueueWithRelay, ProgressPostsReachTheRelayInOrder)
{
    testsupport::ManualLoop loop;
    testsupport::TestRelay relay(loop, QJsonArray{QJsonObject{}, QJsonObject{{"status", 500}}});
    ASSERT_TRUE(relay.isRunning());
    QTemporaryDir dir;
    session::SessionDescriptor descriptor;
    descriptor.sessionId = QStringLiteral("s1");
    descriptor.relayUrl = relay.url();
    descriptor.relayWriteToken = QStringLiteral("tok");
    const QString runFolder = dir.filePath(QStringLiteral("run-1"));
    const evidence::RelayRunContext context =
        evidence::makeRelayRunContext(descriptor, runFolder, session::CandidateIdentity(), dir.path());
    std::vector<Report> reports;
    auto queue = std::make_shared<evidence::RelayPendingQueue>(
        evidence::relayPendingFile(runFolder),
        [context](const evidence::RelayItem& item) -> base::Future<void> {
            base::Future<QByteArray> posting = evidence::postRelayProgress(
                context, item.payload["seq"].get<std::int64_t>(), QString::fromStdString(item.payload["head"]));
            base::Completer<void> sent;
            posting.then([posting, sent] {
                if (posting.hasError())
                    sent.fail(posting.error());
                else
                    sent.complete();
            });
            return sent.future();
        },
        [&reports](const QString& what, const std::exception_ptr& error) {
            reports.push_back({what, base::errorMessage(error)});
        },
        std::make_shared<testsupport::ScriptedProtection>());
    for (int seq = 1; seq <= 40; ++seq)
        queue->enqueueRelayItem(QStringLiteral("fingerprint"), {{"seq", seq}, {"head", "h"}});
    // Real requests run in real time; only the wait for the next attempt is
    // skipped, when no request is in flight whose time limit could fire.
    while (queue->draining()) {
        ASSERT_TRUE(loop.runUntil([&] { return !queue->draining() || queue->isWaitingToRetry(); },
                                  std::chrono::seconds(60)));
        // Short strides up to the next attempt: one long stride would run on past
        // it into that request's own time limit while the relay is still answering.
        while (queue->isWaitingToRetry())
            loop.advance(std::chrono::milliseconds(250));
    }
    // The post the relay answered with 500 went again; the rest followed it in order.
    const std::vector<testsupport::RelayRecord> records = relay.records();
    ASSERT_EQ(records.size(), 41u);
    std::vector<int> seqs;
    for (const testsupport::RelayRecord& record : records)
        seqs.push_back(base::parseJson(record.body)["seq"].get<int>());
    std::vector<int> expected{1, 2};
    for (int seq = 2; seq <= 40; ++seq)
        expected.push_back(seq);
    EXPECT_EQ(seqs, expected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].what, QStringLiteral("fingerprint"));
    EXPECT_EQ(reports[0].error, QStringLiteral("中转返回 500"));
    EXPECT_FALSE(QFile::exists(evidence::relayPendingFile(runFolder)));
}

}  // namespace
