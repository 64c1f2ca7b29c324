#include "session/session_descriptor.h"

#include "session_fixtures.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sessiontest;
using session::parseSessionText;
using session::parseSessionUtf8;
using session::SessionDescriptor;

namespace {

QString rejection(const std::string& text)
{
    return formatErrorOf([&] { parseSessionUtf8(QByteArray::fromStdString(text)); });
}

}  // namespace

TEST(SessionDescriptor, AcceptsAndRejectsDocuments)
{
    const std::string id96(96, 'a');
    const std::string id97(97, 'a');
    const QString accepted = QStringLiteral("accepted");
    const struct {
        const char* name;
        std::string text;
        QString outcome;
    } cases[] = {
        {"minimal", sessionWith("{}"), accepted},
        {"96-character id", sessionWith(("{\"sessionId\":\"" + id96 + "\"}").c_str()), accepted},
        {"97-character id", sessionWith(("{\"sessionId\":\"" + id97 + "\"}").c_str()), kNotSession},
        {"empty id", sessionWith(R"({"sessionId":""})"), kNotSession},
        {"id con", sessionWith(R"({"sessionId":"con"})"), kNotSession},
        {"id Lpt1", sessionWith(R"({"sessionId":"Lpt1"})"), kNotSession},
        {"id AUX", sessionWith(R"({"sessionId":"AUX"})"), kNotSession},
        {"id COM0", sessionWith(R"({"sessionId":"COM0"})"), kNotSession},
        {"id CONSOLE", sessionWith(R"({"sessionId":"CONSOLE"})"), accepted},
        {"id COM10", sessionWith(R"({"sessionId":"COM10"})"), accepted},
        {"id with final line feed", sessionWith(R"({"sessionId":"exam-1\n"})"), kNotSession},
        {"id with é", sessionWith(R"({"sessionId":"é"})"), kNotSession},
        {"id with dot", sessionWith(R"({"sessionId":"exam.1"})"), kNotSession},
        {"id as number", sessionWith(R"({"sessionId":1})"), kNotSession},
        {"other format", sessionWith(R"({"format":"varnoquin-session2"})"), kNotSession},
        {"no format", sessionWith("{}", {"format"}), kNotSession},
        {"no createdAt", sessionWith("{}", {"createdAt"}), kNotSession},
        {"null title", sessionWith(R"({"title":null})"), kNotSession},
        {"null optional", sessionWith(R"({"durationMinutes":null,"relayUrl":null,"accommodation":null})"), accepted},
        {"duration as text", sessionWith(R"({"durationMinutes":"60"})"), kNotSession},
        {"duration 60.0", R"({"durationMinutes":60.0,)" + sessionWith("{}").substr(1), kNotSession},
        {"duration 6e1", R"({"durationMinutes":6e1,)" + sessionWith("{}").substr(1), kNotSession},
        {"integer above 64 bits", R"({"resumeAllowed":9223372036854775808,)" + sessionWith("{}").substr(1),
         kNotSession},
        {"lowest 64-bit integer", R"({"resumeAllowed":-9223372036854775808,)" + sessionWith("{}").substr(1),
         accepted},
        {"version as text", sessionWith(R"({"version":"1"})"), kNotSession},
        {"any integer version", sessionWith(R"({"version":7})"), accepted},
        {"bool as number", sessionWith(R"({"speechDetection":1})"), kNotSession},
        {"list holding a number", sessionWith(R"({"allowedPrograms":["a.exe",3]})"), kNotSession},
        {"list as text", sessionWith(R"({"subjectKeywords":"math"})"), kNotSession},
        {"accommodation as list", sessionWith(R"({"accommodation":[]})"), kNotSession},
        {"a JSON array", "[" + sessionWith("{}") + "]", kNotSession},
        {"a JSON text", "\"varnoquin-session\"", kNotSession},
        {"byte-order mark", "\xEF\xBB\xBF" + sessionWith("{}"), accepted},
        {"key with white space", sessionWith(R"({"examinerPublicKey":"AQIDBAUGBwgJCgsM DQ4PEBESExQVFhcYGRobHB0eHyA="})"),
         QStringLiteral("Invalid Base64 at character 16")},
        {"key in URL-safe alphabet", sessionWith(R"({"examinerPublicKey":"-_IDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="})"),
         QStringLiteral("Invalid Base64 at character 0")},
        {"key of 31 bytes", sessionWith(R"({"examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="})"),
         kNotSession},
        {"key of 33 bytes", sessionWith(R"({"examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh"})"),
         kNotSession},
        {"zero key", sessionWith(R"({"examinerPublicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})"), kNotSession},
        {"unpadded key", sessionWith(R"({"examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA"})"), accepted},
        {"invalid UTF-8", "{\"a\":\"\xC3(\"," + sessionWith("{}").substr(1), QStringLiteral("Invalid UTF-8 at byte 6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rejection(c.text), c.outcome);
    }
}

TEST(SessionDescriptor, PassesOnTheJsonReadersOwnErrors)
{
    for (const std::string& text : {std::string("{\"format\":"), std::string("not json"),
                                   sessionWith(R"({"title":"X"})").replace(0, 1, "{\"t\":\"\\ud800\",")}) {
        SCOPED_TRACE(text);
        const QString message = rejection(text);
        EXPECT_TRUE(message.startsWith(QStringLiteral("JSON: "))) << message.toStdString();
    }
}

TEST(SessionDescriptor, FillsInDefaults)
{
    const SessionDescriptor d = parseSessionUtf8(QByteArray::fromStdString(sessionWith("{}")));
    EXPECT_EQ(d.sessionId, QStringLiteral("exam-1"));
    EXPECT_EQ(d.mode, QStringLiteral("exam"));
    EXPECT_EQ(d.maxScreenshotsPerMinute, 6);
    EXPECT_TRUE(d.speechDetection);
    EXPECT_TRUE(d.keyboardSoundDetection);
    EXPECT_EQ(d.reportLanguage, QStringLiteral("en"));
    EXPECT_EQ(d.durationMinutes, std::nullopt);
    EXPECT_EQ(d.resumeAllowed, std::nullopt);
    EXPECT_TRUE(d.allowedPrograms.isEmpty());
    EXPECT_TRUE(d.extra.empty());
}

TEST(SessionDescriptor, KeepsValuesAsRead)
{
    const SessionDescriptor d = parseSessionText(QString::fromStdString(sessionWith(
        R"({"title":"  期末考试 ","mode":"seminar","resumeAllowed":-2,"allowedPrograms":[" Calc.exe"],)"
        R"("accommodation":{"studentId":"S-001","extraTime":15}})")));
    EXPECT_EQ(d.title, QStringLiteral("  期末考试 "));
    EXPECT_EQ(d.mode, QStringLiteral("seminar"));
    EXPECT_EQ(d.resumeAllowed, -2);
    EXPECT_EQ(d.allowedPrograms, QStringList{QStringLiteral(" Calc.exe")});
    EXPECT_EQ(base::compactJson(*d.accommodation), R"({"studentId":"S-001","extraTime":15})");
}

TEST(SessionDescriptor, RepeatedMemberKeepsItsLastValueAtItsFirstPosition)
{
    const std::string text = R"({"z":1,"sessionId":"first","y":2,"z":3,)" + sessionWith("{}").substr(1);
    const SessionDescriptor d = parseSessionUtf8(QByteArray::fromStdString(text));
    EXPECT_EQ(d.sessionId, QStringLiteral("exam-1"));
    EXPECT_EQ(base::compactJson(d.extra), R"({"z":3,"y":2})");
}

TEST(SessionDescriptor, RefusesTextWithALoneSurrogate)
{
    QString text = QString::fromStdString(sessionWith(R"({"title":"X"})"));
    text.replace(u'X', QChar(0xD800));
    EXPECT_EQ(formatErrorOf([&] { parseSessionText(text); }), kNotSession);
}

TEST(SessionDescriptor, WritesKeysInTheirOrderWithExtrasLast)
{
    const std::string text = R"({"zeta":true,"examUrl":"https://exam.example/q","alpha":{"b":1,"a":2},)"
                             R"("durationMinutes":90,"version":3,)"
        + sessionWith("{}").substr(1);
    const SessionDescriptor d = parseSessionUtf8(QByteArray::fromStdString(text));
    EXPECT_EQ(base::compactJson(session::writeSessionFile(d)),
              R"({"format":"varnoquin-session","version":1,"sessionId":"exam-1","title":"Final Exam",)"
              R"("mode":"exam","createdAt":"2026-05-01T08:00:00.000Z","examinerName":"",)"
              R"("examinerPublicKey":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=","examinerFingerprint":"",)"
              R"("durationMinutes":90,"speechDetection":true,"keyboardSoundDetection":true,"allowedPrograms":[],)"
              R"("allowedTitleKeywords":[],"maxScreenshotsPerMinute":6,"reportLanguage":"en","subjectKeywords":[],)"
              R"("examUrl":"https://exam.example/q","zeta":true,"alpha":{"b":1,"a":2}})");
}

TEST(SessionDescriptor, ReadWriteReadGivesAnEqualDescriptor)
{
    const std::string text = sessionWith(
        R"({"extra2":[1,2],"mode":"interview","examinerName":"王老师","durationMinutes":45,)"
        R"("speechDetection":false,"allowedPrograms":["calc.exe"],"allowedTitleKeywords":["Notes"],)"
        R"("maxScreenshotsPerMinute":2,"reportLanguage":"zh","subjectKeywords":["algebra"],)"
        R"("relayUrl":"https://relay.example","relayWriteToken":"tok","opensAt":"2026-05-01T09:00:00Z",)"
        R"("closesAt":"2026-05-01T10:00:00Z","accessCode":"AAEC","accommodation":{"studentId":7},)"
        R"("examinerTimeZone":{"name":"Asia/Shanghai"},"resumeAllowed":1,"minCandidateVersion":"0.4",)"
        R"("extra1":null})");
    const SessionDescriptor first = parseSessionUtf8(QByteArray::fromStdString(text));
    const SessionDescriptor second = parseSessionUtf8(base::indentedJsonBytes(session::writeSessionFile(first)));
    EXPECT_EQ(first, second);
    EXPECT_EQ(base::compactJson(second.extra), R"({"extra2":[1,2],"extra1":null})");
}

TEST(SessionDescriptor, ExtraNeverReplacesAKnownKey)
{
    SessionDescriptor d = parseSessionUtf8(QByteArray::fromStdString(sessionWith("{}")));
    d.extra["title"] = "injected";
    EXPECT_EQ(session::writeSessionFile(d)["title"], "Final Exam");
}

TEST(SessionConfigHash, MatchesTheReferenceVectors)
{
    const SessionDescriptor plain = parseSessionUtf8(QByteArray::fromStdString(sessionWith("{}")));
    EXPECT_EQ(session::sessionConfigHash(plain),
              QStringLiteral("b7f179037059454767954481e5e845ff8dbaae7dbaa7dff464658dfb24213ebd"));

    // Member order in the file does not matter; filled-in defaults do.
    const std::string reordered = R"({"examinerPublicKey":")" + std::string(kExaminerKey)
        + R"(","createdAt":"2026-05-01T08:00:00.000Z","title":"Final Exam","mode":"exam",)"
          R"("sessionId":"exam-1","format":"varnoquin-session"})";
    EXPECT_EQ(session::sessionConfigHash(parseSessionUtf8(QByteArray::fromStdString(reordered))),
              session::sessionConfigHash(plain));

    // "😀" sorts before "～" by UTF-16 code units, after it by code points.
    const SessionDescriptor extras
        = parseSessionUtf8(QByteArray::fromStdString(sessionWith(R"({"～":1,"😀":2})")));
    EXPECT_EQ(session::sessionConfigHash(extras),
              QStringLiteral("dfda970289c580cbfedfd80d8cb3af16befe5565a26167293f15ed68cfc35980"));
}

class SessionFile : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("exam.varnoquin-session"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    QString read(const QString& path)
    {
        auto future = session::readSessionFile(path);
        EXPECT_TRUE(m_loop.runUntilComplete(future));
        try {
            future.result();
        } catch (const base::FormatError& error) {
            return error.message();
        }
        return QStringLiteral("accepted");
    }
    // A valid session file of exactly `size` bytes, padded with spaces after the object.
    static QByteArray fileOfSize(qsizetype size)
    {
        QByteArray bytes = QByteArray::fromStdString(sessionWith("{}"));
        bytes.append(QByteArray(size - bytes.size(), ' '));
        return bytes;
    }

    testsupport::ManualLoop m_loop;
    QTemporaryDir m_dir;
};

TEST_F(SessionFile, ReadsUpToOneMebibyte)
{
    EXPECT_EQ(read(write(fileOfSize(1'048'576))), QStringLiteral("accepted"));
    EXPECT_EQ(read(write(fileOfSize(1'048'577))), kNotSession);
    EXPECT_EQ(read(write(fileOfSize(5'000'000))), kNotSession);
    EXPECT_EQ(read(write("\xEF\xBB\xBF" + fileOfSize(100))), QStringLiteral("accepted"));
    EXPECT_EQ(read(write("{\"a\":\"\xFF\"}")), QStringLiteral("Invalid UTF-8 at byte 6"));
    // Reading leaves the folder as it was.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

TEST_F(SessionFile, FailsWithTheFileSystemErrorWhenUnreadable)
{
    const QString path = m_dir.filePath(QStringLiteral("missing.varnoquin-session"));
    auto future = session::readSessionFile(path);
    ASSERT_TRUE(m_loop.runUntilComplete(future));
    try {
        future.result();
        ADD_FAILURE() << "read";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_FALSE(error.reason().isEmpty());
    }
}

TEST_F(SessionFile, RefusesAnythingButARegularFileAtOnce)
{
    // A FIFO without a writer would hold an ordinary open for good.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.varnoquin-session"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = m_dir.filePath(QStringLiteral("huge.varnoquin-session"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{1} << 30));
    }
    const QString link = m_dir.filePath(QStringLiteral("zero.varnoquin-session"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), link, huge, m_dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(read(path), kNotSession);
    }
    // A link to a regular file is read as the file.
    const QString file = write(fileOfSize(200));
    const QString fileLink = m_dir.filePath(QStringLiteral("link.varnoquin-session"));
    ASSERT_TRUE(QFile::link(file, fileLink));
    EXPECT_EQ(read(fileLink), QStringLiteral("accepted"));
}
