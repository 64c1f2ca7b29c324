#include "session/short_code.h"

#include <gtest/gtest.h>

using session::decodeShortCode;
using session::DecodedShortCode;

namespace {

// Lead byte 5, body 1 to 10.
constexpr char16_t kCode[] = u"0M0G40R40M30E20918";

DecodedShortCode expected()
{
    DecodedShortCode code;
    code.lead = 5;
    for (std::uint8_t i = 0; i < 10; ++i)
        code.body[i] = static_cast<std::uint8_t>(i + 1);
    return code;
}

}  // namespace

TEST(ShortCode, DecodesTheCodeAsCandidatesTypeIt)
{
    for (const char16_t* typed : {kCode, u"0m0g40r40m30e20918", u"0M0G40 R40M30 E20918", u"0M0G40-R40M30-E20918",
                                  u" 0M0G40\u3000R40M30\u3000E20918\n", u"OM0G4OR4OM3OE2O9l8", u"0M0G40\tR40M30\tE20918",
                                  u"0m0g4or4om3oe2o9I8"}) {
        SCOPED_TRACE(QString::fromUtf16(typed).toStdString());
        EXPECT_EQ(decodeShortCode(QString::fromUtf16(typed)), expected());
    }
    const auto allOnes = decodeShortCode(QStringLiteral("ZYNTQAXBNENTQAXBNC"));
    ASSERT_TRUE(allOnes);
    EXPECT_EQ(allOnes->lead, 0xFF);
    EXPECT_EQ(allOnes->body[9], 0xAB);
}

TEST(ShortCode, GivesNoneForWhatIsNotACode)
{
    for (const char16_t* typed : {
             u"0M0G40R40M30E2091",    // 17 characters
             u"0M0G40R40M30E209180",  // 19
             u"0M0G40R40M30E2U918",   // U is not in the alphabet
             u"0M0G40R40M30E20919",   // left-over bits not zero
             u"0M0G40R40M30E2091ß",
             u"ß0000000000000000",    // "SS0000000000000000" is a code, but ß is no "SS"
             u"０M0G40R40M30E20918",  // full-width digit
             u"0M0G40R40M30E2091_",
             u"",
         }) {
        SCOPED_TRACE(QString::fromUtf16(typed).toStdString());
        EXPECT_EQ(decodeShortCode(QString::fromUtf16(typed)), std::nullopt);
    }
    EXPECT_TRUE(decodeShortCode(QStringLiteral("SS0000000000000000")));
}

TEST(ContinuationReason, BlocksFinishedOverusedAndTimedOutSessions)
{
    using namespace std::chrono;
    const session::Instant now(microseconds(1'777'000'000'000'000));
    session::ContinuationGrant grant;
    grant.extraMinutes = 10;

    const struct {
        const char* name;
        bool finishedBefore;
        std::optional<std::int64_t> allowed;
        std::int64_t interruptions;
        bool withGrant;
        std::optional<session::Instant> deadline;
        std::optional<QString> reason;
    } cases[] = {
        {"first run", false, std::nullopt, 0, false, std::nullopt, std::nullopt},
        {"finished before", true, std::nullopt, 1, false, std::nullopt, QStringLiteral("retake")},
        {"finished and over allowance", true, 0, 3, false, std::nullopt, QStringLiteral("retake")},
        {"over allowance", false, 1, 2, false, std::nullopt, QStringLiteral("approval")},
        {"allowed equals runs", false, 2, 2, false, std::nullopt, std::nullopt},
        {"no allowance set", false, std::nullopt, 9, false, std::nullopt, std::nullopt},
        {"finished with a grant", true, std::nullopt, 1, true, now + minutes(5), std::nullopt},
        {"finished with a grant, deadline passed", true, std::nullopt, 1, true, now - microseconds(1),
         QStringLiteral("time_up")},
        {"deadline now", false, std::nullopt, 0, false, now, QStringLiteral("time_up")},
        {"deadline a microsecond ahead", false, std::nullopt, 0, false, now + microseconds(1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session::SessionTimeStatus status;
        status.finishedBefore = c.finishedBefore;
        status.allowed = c.allowed;
        status.interruptions = c.interruptions;
        if (c.withGrant)
            status.grant = grant;
        status.deadline = c.deadline;
        status.now = now;
        EXPECT_EQ(session::continuationReason(status, now), c.reason);
    }
}
