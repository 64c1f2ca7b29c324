#include "session/join_rules.h"

#include "session_fixtures.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

session::SessionDescriptor sessionOf(const char* members)
{
    return session::parseSessionUtf8(QByteArray::fromStdString(sessionWith(members)));
}

}  // namespace

TEST(JoinRules, ComparesDottedVersions)
{
    const struct {
        const char* left;
        const char* right;
        int sign;
    } cases[] = {
        {"0.4.14", "0.4.14", 0}, {"0.4.14", "0.4", 1},    {"0.4.14", "0.4.15", -1}, {"0.4.14", "1", -1},
        {"0.4.14", "0.4.x", 1},  {"0.4", "0.4.0.0", 0},   {"0.10", "0.9", 1},       {"1.-1", "1.0", 0},
        {"0.4.14", "0.4.014", 0}, {"1", "1.1234567890123456789", 0},  // 19 digits count as 0
        {"1", "1.123456789012345678", -1}, {"", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const int result = session::compareDottedVersion(QString::fromLatin1(c.left), QString::fromLatin1(c.right));
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(JoinRules, RefusesSessionsForNewerApplications)
{
    EXPECT_EQ(session::requiredAppVersion(sessionOf("{}")), std::nullopt);
    for (const char* allowed : {"0.4.14", "0.4", "0.4.x", "0.3.99"}) {
        SCOPED_TRACE(allowed);
        EXPECT_EQ(session::requiredAppVersion(sessionOf(
                      (std::string(R"({"minCandidateVersion":")") + allowed + "\"}").c_str())),
                  std::nullopt);
    }
    for (const char* refused : {"0.4.15", "1", "0.5"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(session::requiredAppVersion(sessionOf(
                      (std::string(R"({"minCandidateVersion":")") + refused + "\"}").c_str())),
                  QString::fromLatin1(refused));
    }
}

TEST(JoinRules, BindsTheSessionToItsStudentId)
{
    const auto bound = sessionOf(R"({"accommodation":{"studentId":"S-001"}})");
    EXPECT_FALSE(session::studentIdMismatch(bound, QStringLiteral("S-001")));
    EXPECT_FALSE(session::studentIdMismatch(bound, QStringLiteral("  S-001 ")));
    EXPECT_FALSE(session::studentIdMismatch(bound, QStringLiteral("  ")));  // left to the form
    EXPECT_TRUE(session::studentIdMismatch(bound, QStringLiteral("s-001")));
    EXPECT_TRUE(session::studentIdMismatch(bound, QStringLiteral("S-002")));

    const auto numeric = sessionOf(R"({"accommodation":{"studentId":20260001}})");
    EXPECT_EQ(session::boundStudentId(numeric), QStringLiteral("20260001"));
    EXPECT_FALSE(session::studentIdMismatch(numeric, QStringLiteral("20260001")));
    EXPECT_TRUE(session::studentIdMismatch(numeric, QStringLiteral("20260002")));

    for (const char* unbound : {"{}", R"({"accommodation":{"extraTime":10}})", R"({"accommodation":{"studentId":null}})"}) {
        SCOPED_TRACE(unbound);
        EXPECT_EQ(session::boundStudentId(sessionOf(unbound)), std::nullopt);
        EXPECT_FALSE(session::studentIdMismatch(sessionOf(unbound), QStringLiteral("anyone")));
    }
}

TEST(JoinRules, OnlyInterviewSelectsTheInterviewWording)
{
    EXPECT_TRUE(session::isInterviewMode(sessionOf(R"({"mode":"interview"})")));
    EXPECT_FALSE(session::isInterviewMode(sessionOf(R"({"mode":"Interview"})")));
    EXPECT_FALSE(session::isInterviewMode(sessionOf(R"({"mode":"exam"})")));
    EXPECT_FALSE(session::isInterviewMode(sessionOf("{}")));
}
