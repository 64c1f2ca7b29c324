#include "evidence/pending_reports.h"

#include "base/errors.h"
#include "core/atomic_file.h"
#include "core/local_secret.h"
#include "support/file_mode.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class PendingReports : public ::testing::Test {
protected:
    PendingReports() { QDir(m_dir.path()).mkpath(QStringLiteral("candidate/work")); }

    QString runsFolder() const { return m_dir.filePath(QStringLiteral("candidate/work")); }
    QString storeFile() const { return m_dir.filePath(QStringLiteral("candidate/pending-reports.json")); }

    static base::Json report(const char* run, const char* reopenedAt)
    {
        base::Json report = base::Json::object();
        report["session"] = {{"sessionId", "final-exam-2026"}};
        report["run"] = run;
        report["candidate"] = {{"name", "Ana"}, {"studentId", "S-001"}};
        report["reopenedAt"] = reopenedAt;
        return report;
    }

    void add(const base::Json& value)
    {
        base::Future<void> adding = evidence::addPendingReport(runsFolder(), value);
        ASSERT_TRUE(m_loop.runUntilComplete(adding));
        adding.result();
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
};

TEST_F(PendingReports, StoreLiesBesideTheRunsFolder)
{
    EXPECT_EQ(evidence::pendingReportsFile(runsFolder()), storeFile());
    EXPECT_EQ(evidence::pendingReportsFile(runsFolder() + u'/'), storeFile());
}

TEST_F(PendingReports, SameReportIsStoredOnceWithItsKey)
{
    EXPECT_FALSE(evidence::hasPendingReports(runsFolder()));
    add(report("run-1", "2026-05-04T09:03:07.250Z"));
    add(report("run-1", "2026-05-04T09:03:07.250Z"));
    add(report("run-1", "2026-05-05T10:00:00.000Z"));
    const base::Json stored = evidence::listPendingReports(runsFolder());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["reportId"], "run-1|2026-05-04T09:03:07.250Z");
    EXPECT_EQ(stored[0]["candidate"]["studentId"], "S-001");
    EXPECT_TRUE(evidence::hasPendingReports(runsFolder()));
    // Compact JSON behind the protection marker, readable by its owner only:
    // each report holds the relay's write token.
    const QByteArray onDisk = core::readWholeFile(storeFile());
    EXPECT_TRUE(onDisk.startsWith("VRNQDP01"));
    EXPECT_FALSE(onDisk.contains("S-001"));
    EXPECT_EQ(core::unprotectLocalSecret(QByteArrayView(onDisk).sliced(8)), base::compactJsonBytes(stored));
    EXPECT_EQ(testsupport::fileMode(storeFile()), 0600);

    // A report with its own id is keyed by it.
    base::Json withId = report("run-2", "2026-05-04T09:03:07.250Z");
    withId["reportId"] = "run-1|2026-05-04T09:03:07.250Z";
    EXPECT_EQ(evidence::pendingReportKey(withId), "run-1|2026-05-04T09:03:07.250Z");
    add(withId);
    EXPECT_EQ(evidence::listPendingReports(runsFolder()).size(), 2u);
}

TEST_F(PendingReports, PlainStoreOfAnEarlierBuildIsRead)
{
    base::Json reports = base::Json::array({report("run-1", "2026-05-04T09:03:07.250Z")});
    reports[0]["reportId"] = "run-1|2026-05-04T09:03:07.250Z";
    core::writeBytesAtomic(storeFile(), base::compactJsonBytes(reports));
    EXPECT_EQ(evidence::listPendingReports(runsFolder()), reports);
    // The next change writes it protected.
    add(report("run-2", "2026-05-04T09:03:07.250Z"));
    EXPECT_TRUE(core::readWholeFile(storeFile()).startsWith("VRNQDP01"));
    EXPECT_EQ(evidence::listPendingReports(runsFolder()).size(), 2u);
}

TEST_F(PendingReports, UnreadableStoreIsEmptyAndIsReplaced)
{
    for (const char* content : {"not json", "{\"a\":1}", "[1,2]", "[{}, 3]", "VRNQDP01", "VRNQDP01not a blob"}) {
        SCOPED_TRACE(content);
        core::writeBytesAtomic(storeFile(), content);
        EXPECT_TRUE(evidence::listPendingReports(runsFolder()).empty());
        EXPECT_FALSE(evidence::hasPendingReports(runsFolder()));
    }
    add(report("run-1", "2026-05-04T09:03:07.250Z"));
    EXPECT_EQ(evidence::listPendingReports(runsFolder()).size(), 1u);
}

TEST_F(PendingReports, EmptyListRemovesTheFile)
{
    add(report("run-1", "2026-05-04T09:03:07.250Z"));
    ASSERT_TRUE(QFile::exists(storeFile()));
    base::Future<void> saving = evidence::savePendingReports(runsFolder(), base::Json::array());
    ASSERT_TRUE(m_loop.runUntilComplete(saving));
    saving.result();
    EXPECT_FALSE(QFile::exists(storeFile()));
}

TEST(ExclusiveRunner, RunsInOrderAndAFailureDoesNotBlock)
{
    testsupport::ManualLoop loop;
    evidence::ExclusiveRunner runner;
    std::vector<int> started;
    base::Completer<int> first;
    base::Future<int> a = runner.runExclusive<int>([&] {
        started.push_back(1);
        return first.future();
    });
    base::Future<void> b = runner.runExclusive<void>([&]() -> base::Future<void> {
        started.push_back(2);
        throw base::Error(QStringLiteral("step two failed"));
    });
    base::Future<int> c = runner.runExclusive<int>([&] {
        started.push_back(3);
        return base::Future<int>::ready(30);
    });
    loop.runUntilIdle();
    EXPECT_EQ(started, std::vector<int>{1});
    first.fail(base::Error(QStringLiteral("step one failed")));
    ASSERT_TRUE(loop.runUntilComplete(c));
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
    EXPECT_THROW(a.result(), base::Error);
    EXPECT_THROW(b.result(), base::Error);
    EXPECT_EQ(c.result(), 30);
}

}  // namespace
