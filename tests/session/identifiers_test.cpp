#include "session/identifiers.h"

#include "support/session_fakes.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using session::CandidateIdentity;

TEST(CandidateIdentity, IsTrimmedAndMapsToNameAndStudentId)
{
    const CandidateIdentity identity(QStringLiteral("  李雷 \t"), QStringLiteral("\u3000S-001 "));
    EXPECT_EQ(identity.name, QStringLiteral("李雷"));
    EXPECT_EQ(identity.studentId, QStringLiteral("S-001"));
    EXPECT_EQ(base::compactJson(session::candidateIdentityToMap(identity)), R"({"name":"李雷","studentId":"S-001"})");
}

TEST(SessionId, FollowsTheIdentifierRule)
{
    const struct {
        QString id;
        bool valid;
    } cases[] = {
        {QStringLiteral("exam-1"), true},
        {QStringLiteral("Final_Exam-2026"), true},
        {QString(96, u'x'), true},
        {QString(97, u'x'), false},
        {QString(), false},
        {QStringLiteral("exam-1\n"), false},
        {QStringLiteral("exam 1"), false},
        {QStringLiteral("exam.1"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a|b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("é"), false},
        {QStringLiteral("ｅxam"), false},  // full-width letter
        {QStringLiteral("con"), false},
        {QStringLiteral("Lpt1"), false},
        {QStringLiteral("AUX"), false},
        {QStringLiteral("nUl"), false},
        {QStringLiteral("COM0"), false},
        {QStringLiteral("lpt9"), false},
        {QStringLiteral("CONSOLE"), true},
        {QStringLiteral("COM10"), true},
        {QStringLiteral("LPT"), true},
        {QStringLiteral("con-1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(session::isValidSessionId(c.id), c.valid);
    }
}

TEST(RandomHexId, WritesSixteenBytesAsLowerCaseHex)
{
    testsupport::ScriptedRandomSource source(QByteArray::fromHex("000f10a0ff0102030405060708090a0b"));
    EXPECT_EQ(session::randomHexId(source), QStringLiteral("000f10a0ff0102030405060708090a0b"));

    const QString a = session::randomHexId();
    const QString b = session::randomHexId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST(RandomHexId, FailsWhenTheRandomSourceFails)
{
    EXPECT_THROW(session::randomHexId(testsupport::ScriptedRandomSource::failing()), base::Error);
    // A source that gives fewer bytes than asked is a failure too, never a shorter id.
    EXPECT_THROW(session::randomHexId([](qsizetype) { return QByteArray(15, 'x'); }), base::Error);
}

TEST(ChainGenesisHash, MatchesTheReferenceVector)
{
    EXPECT_EQ(session::chainGenesisHash(QStringLiteral("final-exam-2026"), QStringLiteral("2026-05-04T09:03:07.250Z")),
              QStringLiteral("5d01db2a0883fb2cebcf5f2b04171a08eca9414dec90a84400b588053a85c80f"));
}

TEST(Crc16Ccitt, MatchesThePublishedCheckValues)
{
    EXPECT_EQ(session::crc16Ccitt("123456789"), 0x29B1);
    EXPECT_EQ(session::crc16Ccitt(QByteArrayView()), 0xFFFF);
}
