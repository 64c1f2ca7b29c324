#include "session/resume_store.h"

#include "core/atomic_file.h"
#include "session/request_codes.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using session::RequestCode;

namespace {

RequestCode requestFor(const char* requestId, const char* studentId = "S-001")
{
    RequestCode request;
    request.sessionId = QStringLiteral("final-exam-2026");
    request.studentId = QString::fromLatin1(studentId);
    request.requestId = QString::fromLatin1(requestId);
    request.reason = QStringLiteral("time_up");
    request.createdAt = QStringLiteral("2026-05-04T09:03:07.250Z");
    return request;
}

class ResumeStoreTest : public ::testing::Test {
protected:
    core::JsonStateFile file() const { return session::resumeFileIn(QDir(m_dir.path()).filePath(QStringLiteral("candidate"))); }
    base::Json content() const { return base::parseJson(core::readWholeFile(file().path())); }
    void writeRaw(const QByteArray& bytes) const
    {
        core::createFolderChain(QDir(m_dir.path()).filePath(QStringLiteral("candidate")));
        core::writeBytesAtomic(file().path(), bytes);
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(ResumeStoreTest, APendingRequestTurnsIntoAGrant)
{
    const QString sessionId = QStringLiteral("final-exam-2026");
    const QString student = QStringLiteral("S-001");
    EXPECT_EQ(session::readPendingRequest(file(), sessionId, student), std::nullopt);

    session::storePendingRequest(file(), requestFor("0123456789abcdef"), QString());
    EXPECT_EQ(session::readPendingRequest(file(), sessionId, student),
              (session::PendingRequest{requestFor("0123456789abcdef"), QString()}));
    EXPECT_EQ(session::readPendingRequest(file(), sessionId, QStringLiteral("S-002")), std::nullopt);
    EXPECT_TRUE(core::readWholeFile(file().path()).startsWith("{\n  \"final-exam-2026\": {\n    \"S-001\": {\n"));

    session::storeGrant(file(), requestFor("0123456789abcdef"), QStringLiteral("  1w01-28hk-8hap-cxykdc \n"), 15, QString());
    EXPECT_EQ(session::readPendingRequest(file(), sessionId, student), std::nullopt);
    const base::Json entry = content()["final-exam-2026"]["S-001"];
    EXPECT_FALSE(entry.contains("request"));
    EXPECT_EQ(base::compactJson(entry["grants"]),
              "[{\"request\":\"" + session::encodeRequestCode(requestFor("0123456789abcdef")).toStdString()
                  + R"(","code":"1w01-28hk-8hap-cxykdc","extraMinutes":15,"seed":""}])");

    const auto grants = session::readGrants(file(), sessionId, student);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].request, requestFor("0123456789abcdef"));
    EXPECT_EQ(grants[0].code, QStringLiteral("1w01-28hk-8hap-cxykdc"));
    EXPECT_EQ(grants[0].extraMinutes, 15);
    EXPECT_EQ(grants[0].seed, QString());
    EXPECT_EQ(grants[0].usedByRun, std::nullopt);
}

TEST_F(ResumeStoreTest, MarksEveryUnusedGrantOfTheRequest)
{
    session::storeGrant(file(), requestFor("aaaaaaaaaaaaaaaa"), QStringLiteral("A1"), 5, QString());
    session::storeGrant(file(), requestFor("bbbbbbbbbbbbbbbb"), QStringLiteral("B1"), 5, QString());
    session::storeGrant(file(), requestFor("aaaaaaaaaaaaaaaa"), QStringLiteral("A2"), 5, QString());
    const QString sessionId = QStringLiteral("final-exam-2026");
    const QString student = QStringLiteral("S-001");
    session::markGrantsUsed(file(), sessionId, student, QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("run-1"));
    session::storeGrant(file(), requestFor("aaaaaaaaaaaaaaaa"), QStringLiteral("A3"), 5, QString());
    session::markGrantsUsed(file(), sessionId, student, QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("run-2"));

    std::vector<std::pair<QString, std::optional<QString>>> used;
    for (const auto& grant : session::readGrants(file(), sessionId, student))
        used.emplace_back(grant.code, grant.usedByRun);
    const std::vector<std::pair<QString, std::optional<QString>>> expected = {
        {QStringLiteral("A1"), QStringLiteral("run-1")},
        {QStringLiteral("B1"), std::nullopt},
        {QStringLiteral("A2"), QStringLiteral("run-1")},
        {QStringLiteral("A3"), QStringLiteral("run-2")},
    };
    EXPECT_EQ(used, expected);
}

TEST_F(ResumeStoreTest, SkipsWhatDoesNotParse)
{
    const std::string good = session::encodeRequestCode(requestFor("0123456789abcdef")).toStdString();
    writeRaw(QByteArray::fromStdString(R"({"final-exam-2026": {"S-001": {
        "request": {"code": ")" + good + R"(", "seed": 7},
        "grants": [{"request": "VARNOQUIN-REQ:broken", "code": "X", "extraMinutes": 1, "seed": ""},
                   7,
                   {"request": ")" + good + R"(", "code": "Y"}]}}})"));
    EXPECT_EQ(session::readPendingRequest(file(), QStringLiteral("final-exam-2026"), QStringLiteral("S-001")), std::nullopt);
    const auto grants = session::readGrants(file(), QStringLiteral("final-exam-2026"), QStringLiteral("S-001"));
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].code, QStringLiteral("Y"));
    EXPECT_EQ(grants[0].extraMinutes, 0);
    EXPECT_EQ(grants[0].seed, std::nullopt);

    writeRaw(R"({"final-exam-2026": {"S-001": {"request": {"seed": ""}}}})");
    EXPECT_EQ(session::readPendingRequest(file(), QStringLiteral("final-exam-2026"), QStringLiteral("S-001")), std::nullopt);
}

TEST_F(ResumeStoreTest, ADamagedFileReadsAsEmptyAndIsReplaced)
{
    writeRaw("{\"final-exam-2026\": {\"S-001\": ");
    EXPECT_TRUE(session::readGrants(file(), QStringLiteral("final-exam-2026"), QStringLiteral("S-001")).empty());
    session::storePendingRequest(file(), requestFor("0123456789abcdef"), QStringLiteral("seed"));
    EXPECT_EQ(content().size(), 1u);
    EXPECT_EQ(session::readPendingRequest(file(), QStringLiteral("final-exam-2026"), QStringLiteral("S-001"))->seed,
              QStringLiteral("seed"));
}

TEST(SessionEntry, CreatesTheEntryWhereMissing)
{
    base::Json content = base::Json::parse(R"({"a": {"x": {"grants": []}}, "b": 3})");
    session::sessionEntry(content, QStringLiteral("a"), QStringLiteral("y"))["k"] = 1;
    session::sessionEntry(content, QStringLiteral("b"), QStringLiteral("z"));
    EXPECT_EQ(session::sessionEntry(content, QStringLiteral("a"), QStringLiteral("x")), base::Json::parse(R"({"grants": []})"));
    EXPECT_EQ(content, base::Json::parse(R"({"a": {"x": {"grants": []}, "y": {"k": 1}}, "b": {"z": {}}})"));
}
