#include "session/run_history.h"

#include "base/time_text.h"
#include "core/run_registry.h"
#include "session/identifiers.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "session/session_descriptor.h"
#include "support/manual_loop.h"
#include "support/scripted_protection.h"
#include "support/short_codes.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using session::Instant;
using testsupport::shortChecksumCode;

namespace {

const QString kSession = QStringLiteral("final-exam-2026");
const QString kStudent = QStringLiteral("S-001");

Instant at(const char* text)
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(*base::parseUtcTimeText(QString::fromLatin1(text)));
}

session::RequestCode requestFor(const QString& requestId)
{
    session::RequestCode request;
    request.sessionId = kSession;
    request.studentId = kStudent;
    request.requestId = requestId;
    request.reason = QStringLiteral("time_up");
    return request;
}

class RunHistoryTest : public ::testing::Test {
protected:
    RunHistoryTest()
    {
        m_loop.setWallTime(base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(m_now.time_since_epoch())));
        m_descriptor.sessionId = kSession;
        m_descriptor.examinerPublicKey = QStringLiteral("3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=");
        m_descriptor.durationMinutes = 90;
    }

    QString folder() const { return QDir(m_dir.path()).filePath(QStringLiteral("candidate")); }
    core::JsonStateFile resumeFile() const { return session::resumeFileIn(folder()); }

    void addRun(const char* run, const char* startedAt, std::optional<const char*> studentId = "S-001",
                std::optional<bool> interrupted = std::nullopt)
    {
        base::Json runs = core::loadRunRegistry(m_registry);
        base::Json record = base::Json::object();
        record["run"] = run;
        record["startedAt"] = startedAt;
        if (studentId)
            record["studentId"] = *studentId;
        if (interrupted) {
            record["endedAt"] = "2026-05-04T10:00:00.000Z";
            record["interrupted"] = *interrupted;
        }
        runs[kSession.toStdString()].push_back(record);
        core::saveRuns(m_registry, runs);
    }

    void addGrant(const QString& requestId, const QString& code, std::int64_t minutes, const QString& seed = QString())
    {
        session::storeGrant(resumeFile(), requestFor(requestId), code, minutes, seed);
    }

    session::SessionTimeStatus status() const
    {
        return session::computeTimeStatus(m_descriptor, m_registry, resumeFile(), kStudent, m_now);
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
    Instant m_now = at("2026-05-04T12:00:00.000Z");
    session::SessionDescriptor m_descriptor;
    mutable core::RunRegistry m_registry{folder(), std::make_shared<testsupport::MemoryUserStore>(),
                                         std::make_shared<testsupport::ScriptedProtection>()};
};

}  // namespace

TEST_F(RunHistoryTest, CountsTheCandidatesRunsAndThoseOfNobody)
{
    addRun("r1", "2026-05-04T09:30:00.000Z");
    addRun("r2", "2026-05-04T09:00:00.000+02:00", std::nullopt);  // 07:00 UTC, no student
    addRun("r3", "2026-05-04T06:00:00.000Z", "S-002");
    addRun("r4", "not a time");
    const auto s = status();
    EXPECT_EQ(s.interruptions, 3);
    EXPECT_EQ(s.firstStartedAt, at("2026-05-04T07:00:00.000Z"));
    EXPECT_EQ(s.deadline, at("2026-05-04T08:30:00.000Z"));
    EXPECT_EQ(s.now, m_now);
    EXPECT_EQ(s.allowed, std::nullopt);
    EXPECT_FALSE(s.finishedBefore);
    EXPECT_EQ(s.grant, std::nullopt);
    EXPECT_TRUE(session::deadlinePassed(s));
}

TEST_F(RunHistoryTest, ResumeAllowedDecidesWhetherAFinishedRunCounts)
{
    addRun("r1", "2026-05-04T11:00:00.000Z", "S-001", false);
    EXPECT_FALSE(status().finishedBefore);  // no resumeAllowed
    m_descriptor.resumeAllowed = -1;
    EXPECT_EQ(status().allowed, std::nullopt);
    EXPECT_TRUE(status().finishedBefore);
    m_descriptor.resumeAllowed = 0;
    EXPECT_EQ(status().allowed, 0);

    addRun("r2", "2026-05-04T11:10:00.000Z", "S-001", true);
    m_descriptor.resumeAllowed = 2;
    addRun("r3", "2026-05-04T11:20:00.000Z", "S-001", true);
    const auto s = status();
    EXPECT_TRUE(s.finishedBefore);
    EXPECT_EQ(s.interruptions, 3);
}

TEST_F(RunHistoryTest, VerifiedGrantsMoveTheDeadlineAndTheFirstUnusedOneApplies)
{
    addRun("r1", "2026-05-04T10:00:00.000Z");
    addGrant(QStringLiteral("aaaaaaaaaaaaaaaa"), shortChecksumCode(QStringLiteral("aaaaaaaaaaaaaaaa"), 10), 10);
    session::markGrantsUsed(resumeFile(), kSession, kStudent, QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("r1"));
    addGrant(QStringLiteral("bbbbbbbbbbbbbbbb"), shortChecksumCode(QStringLiteral("bbbbbbbbbbbbbbbb"), 5), 5);
    const auto s = status();
    EXPECT_EQ(s.deadline, at("2026-05-04T11:45:00.000Z"));
    ASSERT_TRUE(s.grant);
    EXPECT_EQ(s.grant->request.requestId, QStringLiteral("bbbbbbbbbbbbbbbb"));
    EXPECT_EQ(s.grant->extraMinutes, 5);
}

TEST_F(RunHistoryTest, GrantsThatDoNotVerifyAreSkippedAndKept)
{
    addRun("r1", "2026-05-04T10:00:00.000Z");
    // A typing mistake, then minutes edited up from the 15 the code grants.
    addGrant(QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("1W0128HK8HAPCXYKDD"), 15);
    addGrant(QStringLiteral("bbbbbbbbbbbbbbbb"), shortChecksumCode(QStringLiteral("bbbbbbbbbbbbbbbb"), 15), 600);
    addGrant(QStringLiteral("cccccccccccccccc"), shortChecksumCode(QStringLiteral("cccccccccccccccc"), 0), 0);
    addGrant(QStringLiteral("dddddddddddddddd"), shortChecksumCode(QStringLiteral("dddddddddddddddd"), 20), 20);
    const auto s = status();
    EXPECT_EQ(s.deadline, at("2026-05-04T11:50:00.000Z"));
    ASSERT_TRUE(s.grant);
    EXPECT_EQ(s.grant->request.requestId, QStringLiteral("cccccccccccccccc"));
    EXPECT_EQ(session::readGrants(resumeFile(), kSession, kStudent).size(), 4u);
}

TEST_F(RunHistoryTest, AKeyAgreementGrantVerifiesWithTheExaminersKey)
{
    session::RequestCode request = requestFor(QStringLiteral("fedcba9876543210"));
    request.version = 1;
    request.requestPublicKey = QStringLiteral("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    session::storeGrant(resumeFile(), request, QStringLiteral("3S9A4QQTH84T8METGC"), 30,
                        QStringLiteral("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="));
    auto s = status();
    ASSERT_TRUE(s.grant);
    EXPECT_EQ(s.deadline, m_now + 120min);
    m_descriptor.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    s = status();
    EXPECT_EQ(s.grant, std::nullopt);
    EXPECT_EQ(s.deadline, m_now + 90min);
}

TEST_F(RunHistoryTest, TheDeadlineCountsFromNowAndSaturates)
{
    EXPECT_EQ(status().deadline, m_now + 90min);
    EXPECT_FALSE(session::deadlinePassed(status()));
    for (const std::int64_t none : {std::int64_t{0}, std::int64_t{-5}}) {
        m_descriptor.durationMinutes = none;
        EXPECT_EQ(status().deadline, std::nullopt);
    }
    m_descriptor.durationMinutes.reset();
    EXPECT_EQ(status().deadline, std::nullopt);

    m_descriptor.durationMinutes = std::int64_t{1} << 62;
    addGrant(QStringLiteral("aaaaaaaaaaaaaaaa"), shortChecksumCode(QStringLiteral("aaaaaaaaaaaaaaaa"), 255), 255);
    const auto s = status();
    EXPECT_EQ(s.deadline, Instant::max());
    EXPECT_FALSE(session::deadlinePassed(s));
    EXPECT_EQ(base::jsonText(session::timeStatusToMap(s)["deadline"]).left(5), QStringLiteral("2262-"));
}

TEST_F(RunHistoryTest, TheDefaultNowIsTheWallClock)
{
    const auto s = session::computeTimeStatus(m_descriptor, m_registry, resumeFile(), kStudent);
    EXPECT_EQ(s.now, m_now);
}

TEST(TimeStatus, RulesAndMaps)
{
    session::SessionTimeStatus status;
    status.now = at("2026-05-04T12:00:00.000Z");
    status.interruptions = 2;
    EXPECT_EQ(session::timeStatusToMap(status),
              base::Json::parse(R"({"interruptions":2,"allowed":null,"finishedBefore":false})"));

    session::ContinuationGrant grant;
    grant.request = requestFor(QStringLiteral("0123456789abcdef"));
    grant.code = QStringLiteral("1W0128HK8HAPCXYKDC");
    grant.extraMinutes = 15;
    status.grant = grant;
    status.allowed = 2;
    EXPECT_FALSE(session::grantApplies(status));
    status.deadline = status.now;
    EXPECT_TRUE(session::deadlinePassed(status));
    EXPECT_TRUE(session::grantApplies(status));
    status.deadline = status.now + 1us;
    EXPECT_FALSE(session::grantApplies(status));
    status.allowed = 1;
    EXPECT_TRUE(session::grantApplies(status));
    status.allowed = 2;
    status.finishedBefore = true;
    status.firstStartedAt = at("2026-05-04T09:03:07.250431Z");
    EXPECT_TRUE(session::grantApplies(status));
    EXPECT_EQ(session::timeStatusToMap(status), base::Json::parse(R"({"interruptions":2,"allowed":2,"finishedBefore":true,
        "firstStartedAt":"2026-05-04T09:03:07.250431Z","deadline":"2026-05-04T12:00:00.000001Z",
        "grant":{"requestVersion":2,"requestId":"0123456789abcdef","reason":"time_up","code":"1W0128HK8HAPCXYKDC","extraMinutes":15}})"));

    grant.request.version = 1;
    grant.request.requestPublicKey = QStringLiteral("hSDw");
    EXPECT_EQ(session::grantToMap(grant)["requestPublicKey"], "hSDw");
    EXPECT_TRUE(session::isUnusedGrant(grant));
    grant.usedByRun = QStringLiteral("r1");
    EXPECT_FALSE(session::isUnusedGrant(grant));
    EXPECT_EQ(session::addExtraMinutes(INT64_MAX - 1, grant), INT64_MAX);
}
