#include "session/request_codes.h"

#include "base/errors.h"
#include "base/time_text.h"
#include "session/session_descriptor.h"
#include "support/short_codes.h"
#include "session_fixtures.h"
#include "support/manual_loop.h"
#include "support/session_fakes.h"

#include <gtest/gtest.h>

using session::RequestCode;

namespace {

const QString kVectorCode = QStringLiteral(
    "VARNOQUIN-REQ:eyJ2IjoyLCJzIjoiZmluYWwtZXhhbS0yMDI2IiwiaSI6IlMtMDAxIiwibiI6Iua1i-ivleiAg-eUnyIsInIiOiIwMTIzNDU2"
    "Nzg5YWJjZGVmIiwiYyI6MiwidyI6ImFwcHJvdmFsIiwidCI6IjIwMjYtMDUtMDRUMDk6MDM6MDcuMjUwWiJ9");

RequestCode vectorRequest()
{
    RequestCode request;
    request.version = 2;
    request.sessionId = QStringLiteral("final-exam-2026");
    request.studentId = QStringLiteral("S-001");
    request.name = QStringLiteral("测试考生");
    request.requestId = QStringLiteral("0123456789abcdef");
    request.count = 2;
    request.reason = QStringLiteral("approval");
    request.createdAt = QStringLiteral("2026-05-04T09:03:07.250Z");
    return request;
}

// A request code for any JSON text.
QString codeOf(const std::string& json)
{
    return QLatin1StringView(session::kRequestCodePrefix)
        + QString::fromLatin1(QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding
                                                                        | QByteArray::OmitTrailingEquals));
}

QByteArray base64(const char* text)
{
    return QByteArray::fromBase64(text);
}

// The key-agreement vector: RFC 7748's Alice as the request's seed, Bob as the examiner.
RequestCode formOneRequest()
{
    RequestCode request;
    request.version = 1;
    request.sessionId = QStringLiteral("final-exam-2026");
    request.studentId = QStringLiteral("S-001");
    request.requestId = QStringLiteral("fedcba9876543210");
    request.requestPublicKey = QStringLiteral("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    return request;
}
const QString kAliceSeed = QStringLiteral("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
const QByteArray kBobKey = base64("3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=");

}  // namespace

TEST(RequestCode, EncodesTheVector)
{
    EXPECT_EQ(base::compactJson(session::requestCodeToMap(vectorRequest())),
              R"({"v":2,"s":"final-exam-2026","i":"S-001","n":"测试考生","r":"0123456789abcdef","c":2,"w":"approval","t":"2026-05-04T09:03:07.250Z"})");
    EXPECT_EQ(session::encodeRequestCode(vectorRequest()), kVectorCode);
    EXPECT_EQ(session::parseRequestCode(kVectorCode), vectorRequest());
    EXPECT_EQ(session::encodeRequestCode(*session::parseRequestCode(kVectorCode)), kVectorCode);
}

TEST(RequestCode, ANewRequestHasARandomIdTheTimeAndNoKey)
{
    testsupport::ManualLoop loop;
    loop.setWallTime(*base::parseUtcTimeText(QStringLiteral("2026-05-04T09:03:07.250Z")));
    testsupport::ScriptedRandomSource random(QByteArray::fromHex("00ff10a00102abcd"));
    const session::NewRequest made =
        session::newRequestCode(3, QStringLiteral("Li"), QStringLiteral("retake"), QStringLiteral("exam"), QStringLiteral("S-9"), random);
    EXPECT_EQ(made.request.version, 2);
    EXPECT_EQ(made.request.requestId, QStringLiteral("00ff10a00102abcd"));
    EXPECT_EQ(made.request.requestPublicKey, QString());
    EXPECT_EQ(made.request.createdAt, QStringLiteral("2026-05-04T09:03:07.250Z"));
    EXPECT_EQ(made.request.count, 3);
    EXPECT_EQ(made.request.reason, QStringLiteral("retake"));
    EXPECT_EQ(made.seed, QString());
    EXPECT_FALSE(session::requestCodeToMap(made.request).contains("k"));

    EXPECT_THROW(session::newRequestCode(0, {}, QStringLiteral("approval"), QStringLiteral("exam"), QStringLiteral("S"),
                                         testsupport::ScriptedRandomSource::failing()),
                 base::Error);
    // The system's source gives fresh ids.
    EXPECT_NE(session::newRequestCode(0, {}, {}, {}, {}).request.requestId,
              session::newRequestCode(0, {}, {}, {}, {}).request.requestId);
}

TEST(RequestCode, IgnoresWhiteSpaceAnywhere)
{
    QString pasted = QStringLiteral("  \t");
    for (qsizetype i = 0; i < kVectorCode.size(); ++i) {
        pasted.append(kVectorCode[i]);
        const char16_t spaces[] = {u' ', u'\t', u'\n', u'\r', u'\u00A0', u'\u3000'};
        if (i % 7 == 3)
            pasted.append(QChar(spaces[(i / 7) % 6]));
    }
    pasted.append(QStringLiteral("\r\n"));
    EXPECT_EQ(session::parseRequestCode(pasted), vectorRequest());
    EXPECT_EQ(session::parseRequestCode(QStringLiteral("VARNOQUIN-REQ:\n") + kVectorCode.mid(14, 40) + QStringLiteral("\u3000")
                                        + kVectorCode.mid(54)),
              vectorRequest());
}

TEST(RequestCode, RejectsEverythingButAWellFormedCode)
{
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"lower-case prefix", QStringLiteral("varnoquin-req:") + kVectorCode.mid(14)},
        {"no prefix", kVectorCode.mid(14)},
        {"empty", QString()},
        {"v 3", codeOf(R"({"v":3,"s":"a","i":"b","r":"c"})")},
        {"v text", codeOf(R"({"v":"2","s":"a","i":"b","r":"c"})")},
        {"v real", codeOf(R"({"v":2.0,"s":"a","i":"b","r":"c"})")},
        {"v missing", codeOf(R"({"s":"a","i":"b","r":"c"})")},
        {"form 1 without k", codeOf(R"({"v":1,"s":"a","i":"b","r":"c"})")},
        {"form 1 with k null", codeOf(R"({"v":1,"s":"a","i":"b","r":"c","k":null})")},
        {"no s", codeOf(R"({"v":2,"i":"b","r":"c"})")},
        {"no i", codeOf(R"({"v":2,"s":"a","r":"c"})")},
        {"no r", codeOf(R"({"v":2,"s":"a","i":"b"})")},
        {"s number", codeOf(R"({"v":2,"s":1,"i":"b","r":"c"})")},
        {"c real", codeOf(R"({"v":2,"s":"a","i":"b","r":"c","c":1.5})")},
        {"c too large", codeOf(R"({"v":2,"s":"a","i":"b","r":"c","c":18446744073709551615})")},
        {"w number", codeOf(R"({"v":2,"s":"a","i":"b","r":"c","w":1})")},
        {"bad base64", QStringLiteral("VARNOQUIN-REQ:eyJ2Ijo*")},
        {"bad utf-8", codeOf("{\"v\":2,\"s\":\"\xff\",\"i\":\"b\",\"r\":\"c\"}")},
        {"bad json", codeOf(R"({"v":2,)")},
        {"list", codeOf(R"([{"v":2,"s":"a","i":"b","r":"c"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session::parseRequestCode(c.text), std::nullopt);
    }
}

TEST(RequestCode, AbsentFieldsTakeTheirDefaults)
{
    const auto request = session::parseRequestCode(codeOf(R"({"v":2,"s":"a","i":"b","r":"c","n":null})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->requestPublicKey, QString());
    EXPECT_EQ(request->reason, QStringLiteral("approval"));
    EXPECT_EQ(request->count, 0);
    EXPECT_EQ(request->name, QString());
    EXPECT_EQ(request->createdAt, QString());
    const auto formOne = session::parseRequestCode(session::encodeRequestCode(formOneRequest()));
    EXPECT_EQ(formOne, formOneRequest());
}

TEST(ContinuationCode, ShortChecksumFormGivesItsMinutes)
{
    RequestCode request = vectorRequest();
    const struct {
        const char* code;
        int minutes;
    } cases[] = {
        {"1W0128HK8HAPCXYKDC", 15},
        {"lw0l28-hk8hap-cxykdc", 15},
        {" 1W01 28HK 8HAP CXYK DC\n", 15},
        {"000128HK8HAPCXTB7W", 0},
        {"ZW0128HK8HAPCXY708", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(session::verifyContinuationCode(QString::fromLatin1(c.code), request, {}, std::nullopt), c.minutes);
    }
    request.requestId = QStringLiteral("0123456789abcdee");
    EXPECT_EQ(session::verifyContinuationCode(QStringLiteral("1W0128HK8HAPCXYKDC"), request, {}, std::nullopt), std::nullopt);
}

TEST(ContinuationCode, ShortChecksumFormRejectsAChangedByte)
{
    // 0f 00 11 22 33 44 55 66 77 d3 6b, five bits a character, two zero bits at the end.
    const QByteArray bytes = QByteArray::fromHex("0f0011223344556677d36b");
    const auto encode = testsupport::encodeShortCode;
    ASSERT_EQ(encode(bytes), QStringLiteral("1W0128HK8HAPCXYKDC"));
    for (int index = 0; index <= 8; ++index) {
        SCOPED_TRACE(index);
        QByteArray changed = bytes;
        changed[index] = static_cast<char>(changed[index] ^ 0x04);
        EXPECT_EQ(session::verifyContinuationCode(encode(changed), vectorRequest(), {}, std::nullopt), std::nullopt);
    }
    EXPECT_EQ(session::verifyContinuationCode(QStringLiteral("1W0128HK8HAPCXYKD"), vectorRequest(), {}, std::nullopt),
              std::nullopt);
}

TEST(ContinuationCode, KeyAgreementFormChecksTheMac)
{
    const QString code = QStringLiteral("3S9A4QQTH84T8METGC");
    EXPECT_EQ(session::verifyContinuationCode(code, formOneRequest(), kBobKey, kAliceSeed), 30);
    EXPECT_EQ(session::verifyContinuationCode(QStringLiteral("3s9a-4qqt-h84t-8metgc"), formOneRequest(), kBobKey, kAliceSeed), 30);

    RequestCode otherStudent = formOneRequest();
    otherStudent.studentId = QStringLiteral("S-002");
    QByteArray zero(32, '\0');
    QByteArray one(32, '\0');
    one[0] = 1;
    const struct {
        const char* name;
        RequestCode request;
        QByteArray key;
        std::optional<QString> seed;
    } cases[] = {
        {"no seed", formOneRequest(), kBobKey, std::nullopt},
        {"empty seed", formOneRequest(), kBobKey, QString()},
        {"short seed", formOneRequest(), kBobKey, QStringLiteral("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LA==")},
        {"seed not base64", formOneRequest(), kBobKey, QStringLiteral("not base64!")},
        {"short key", formOneRequest(), kBobKey.left(31), kAliceSeed},
        {"zero key", formOneRequest(), zero, kAliceSeed},
        {"low-order key", formOneRequest(), one, kAliceSeed},
        {"other student", otherStudent, kBobKey, kAliceSeed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session::verifyContinuationCode(code, c.request, c.key, c.seed), std::nullopt);
    }
    // The short-checksum code of the same bytes means nothing in this form.
    EXPECT_EQ(session::verifyContinuationCode(QStringLiteral("1W0128HK8HAPCXYKDC"), formOneRequest(), kBobKey, kAliceSeed),
              std::nullopt);
}

TEST(AccessCode, UnmasksTheVector)
{
    session::SessionDescriptor descriptor;
    descriptor.sessionId = QStringLiteral("final-exam-2026");
    descriptor.accessCode = QStringLiteral("VZyiLOV8jg==");
    EXPECT_EQ(session::unmaskAccessCode(descriptor), QStringLiteral("7391-XQ"));

    descriptor.accessCode.reset();
    EXPECT_EQ(session::unmaskAccessCode(descriptor), std::nullopt);
    descriptor.accessCode = QStringLiteral("VZyi*");
    EXPECT_EQ(session::unmaskAccessCode(descriptor), std::nullopt);
    // 0xff masked: SHA-256(prefix + sessionId) starts with 0x62, so 0x9d unmasks to 0xff.
    descriptor.accessCode = QStringLiteral("nQ==");
    EXPECT_EQ(session::unmaskAccessCode(descriptor), std::nullopt);
}
