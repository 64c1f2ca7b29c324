#include "evidence/relay_pending_queue.h"

#include "base/errors.h"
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
                if (m_failNext) {
                    m_failNext = false;
                    return base::Future<void>::failed(
                        std::make_exception_ptr(base::Error(QStringLiteral("中转返回 503"))));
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
    bool m_failNext = false;
};

TEST_F(RelayQueueTest, SpillFileIsBesideTheRunFolder)
{
    EXPECT_EQ(evidence::relayPendingFile(QStringLiteral("/w/run-1/")), QStringLiteral("/w/run-1.relay-pending"));
}

TEST_F(RelayQueueTest, DeliversInOrderAndAFailureCostsOnlyItsItem)
{
    m_failNext = true;
    for (int n = 1; n <= 5; ++n)
        enqueue(n, n == 1 ? "fingerprint" : "item");
    ASSERT_TRUE(m_queue->draining().has_value());
    ASSERT_TRUE(m_loop.runUntilComplete(*m_queue->draining()));
    EXPECT_EQ(m_sent, (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].what, QStringLiteral("fingerprint"));
    EXPECT_EQ(m_reports[0].error, QStringLiteral("中转返回 503"));
    EXPECT_EQ(m_queue->pendingCount(), 0);
    EXPECT_FALSE(m_queue->draining().has_value());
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
#include "test_relay.h"

namespace {

TEST(RelayQueueWithRelay, ProgressPostsReachTheRelayInOrder)
{
    testsupport::ManualLoop loop;
    evidence_test::TestRelay relay(loop, QJsonArray{QJsonObject{}, QJsonObject{{"status", 500}}});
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
    ASSERT_TRUE(loop.runUntilComplete(*queue->draining(), std::chrono::seconds(60)));
    const std::vector<evidence_test::RelayRecord> records = relay.records();
    ASSERT_EQ(records.size(), 40u);
    for (int seq = 1; seq <= 40; ++seq)
        EXPECT_EQ(base::parseJson(records[static_cast<std::size_t>(seq - 1)].body)["seq"], seq);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].what, QStringLiteral("fingerprint"));
    EXPECT_EQ(reports[0].error, QStringLiteral("中转返回 500"));
    EXPECT_FALSE(QFile::exists(evidence::relayPendingFile(runFolder)));
}

}  // namespace
