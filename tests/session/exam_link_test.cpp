#include "session/exam_link.h"

#include "session_fixtures.h"

#include <zlib.h>

#include <gtest/gtest.h>

using namespace sessiontest;
using session::readExamLink;

namespace {

// zlib's own deflate, the peer the examiner's edition uses.
QByteArray zlibCompressed(const QByteArray& data, const QByteArray& dictionary = {})
{
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    if (!dictionary.isEmpty())
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.constData()),
                             static_cast<uInt>(dictionary.size()));
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QString base64Url(const QByteArray& bytes, bool padded = true)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

// A session file whose compressed form needs Base64 padding, so that the
// padded and unpadded links differ.
QByteArray sessionJsonNeedingPadding()
{
    for (const char* suffix : {"", "x", "xy"}) {
        const QByteArray json = QByteArray::fromStdString(sessionWith(
            (std::string(R"({"title":"Midterm ~~~ >>> ??? 期中)") + suffix + R"(","subjectKeywords":["a>b","c?d"]})")
                .c_str()));
        if (zlibCompressed(json).size() % 3 != 0)
            return json;
    }
    return {};
}

const QByteArray kSessionJson = sessionJsonNeedingPadding();

QString linkOf(const QString& payload)
{
    return QStringLiteral("varnoquin://join/") + payload;
}

QString outcome(const QString& link)
{
    return formatErrorOf([&] {
        const session::SessionDescriptor d = readExamLink(link);
        EXPECT_EQ(d.sessionId, QStringLiteral("exam-1"));
    });
}

// A session file whose JSON text is exactly `size` bytes long.
QByteArray sessionJsonOfSize(qsizetype size)
{
    const std::string base = sessionWith(R"({"pad":""})");
    QByteArray json = QByteArray::fromStdString(base);
    const qsizetype at = json.indexOf("\"pad\":\"") + 7;
    json.insert(at, QByteArray(size - json.size(), 'x'));
    return json;
}

}  // namespace

TEST(ExamLink, RecognisesThePrefix)
{
    EXPECT_TRUE(session::isExamLink(u"varnoquin://join/"));
    EXPECT_TRUE(session::isExamLink(u" \n VARNOQUIN://Join/abc"));
    EXPECT_FALSE(session::isExamLink(u"varnoquin://join"));
    EXPECT_FALSE(session::isExamLink(u"varnoquin:/join/abc"));
    EXPECT_FALSE(session::isExamLink(u"x varnoquin://join/abc"));
    EXPECT_FALSE(session::isExamLink(u"/home/me/exam.varnoquin-session"));
    // U+0130 lower-cases to two units; it must not shift the comparison.
    EXPECT_FALSE(session::isExamLink(u"varnoquın://join/abc"));
    EXPECT_FALSE(session::isExamLink(u"varnoquİn://join/abc"));
}

TEST(ExamLink, ReadsCleanAndDamagedLinks)
{
    const QByteArray compressed = zlibCompressed(kSessionJson);
    const QString clean = base64Url(compressed);
    const QString unpadded = base64Url(compressed, false);
    QString standard = QString::fromLatin1(compressed.toBase64());
    ASSERT_TRUE(standard.contains(u'+') || standard.contains(u'/'));
    ASSERT_TRUE(unpadded.size() % 4 != 0);

    QString broken;  // a mail program's line breaks, blanks and a trailing "/"
    for (qsizetype i = 0; i < clean.size(); i += 40)
        broken += clean.mid(i, 40) + QStringLiteral("\r\n ");
    broken += QStringLiteral("\t//");

    QString percent = clean;
    percent.replace(QStringLiteral("="), QStringLiteral("%3D"));
    percent.insert(10, QStringLiteral("%0a"));
    percent.insert(20, QStringLiteral("%E3%80%80"));  // an ideographic space

    const QByteArray withTrailer = compressed + QByteArray(1, '\0');
    QByteArray badChecksum = compressed;
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);

    const QString accepted = QStringLiteral("accepted");
    const struct {
        const char* name;
        QString link;
        QString outcome;
    } cases[] = {
        {"clean", linkOf(clean), accepted},
        {"broken across lines", linkOf(broken), accepted},
        {"percent-encoded", linkOf(percent), accepted},
        {"standard alphabet", linkOf(standard), accepted},
        {"unpadded", linkOf(unpadded), accepted},
        {"upper-case prefix and blanks", QStringLiteral("  VARNOQUIN://JOIN/") + clean + QStringLiteral(" \n"), accepted},
        {"a byte-order mark inside", linkOf(QChar(0xFEFF) + clean), accepted},
        {"cut by one character", linkOf(unpadded.chopped(1)), kIncomplete},
        {"cut by many characters", linkOf(clean.left(clean.size() / 2)), kIncomplete},
        {"length 1 mod 4", linkOf(unpadded.left(unpadded.size() / 4 * 4 + 1)), kIncomplete},
        {"empty payload", linkOf(QString()), kIncomplete},
        {"only slashes", linkOf(QStringLiteral("///")), kIncomplete},
        {"bytes after the stream", linkOf(base64Url(withTrailer)), kIncomplete},
        {"wrong Adler-32", linkOf(base64Url(badChecksum)), kIncomplete},
        {"preset dictionary", linkOf(base64Url(zlibCompressed(kSessionJson, "varnoquin-session"))), kIncomplete},
        {"raw deflate", linkOf(base64Url(compressed.mid(2))), kIncomplete},
        {"not Base64", linkOf(clean.left(8) + u'!' + clean.mid(9)), kIncomplete},
        {"malformed percent escape", linkOf(clean.left(8) + QStringLiteral("%4") + clean.mid(8)), kIncomplete},
        {"percent escape at the end", linkOf(clean + u'%'), kIncomplete},
        {"percent-encoded non-UTF-8", linkOf(clean.left(8) + QStringLiteral("%FF") + clean.mid(8)), kIncomplete},
        {"plus is not a space", linkOf(clean.left(8) + QStringLiteral("+%20") + clean.mid(8)), kIncomplete},
        {"inflates to non-UTF-8", linkOf(base64Url(zlibCompressed("{\"a\":\"\xFE\"}"))),
         QStringLiteral("Invalid UTF-8 at byte 6")},
        {"inflates to a foreign document", linkOf(base64Url(zlibCompressed("{\"format\":\"other\"}"))), kNotSession},
        {"no prefix", clean, kNotLink},
        {"other scheme", QStringLiteral("https://join/") + clean, kNotLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.link), c.outcome);
    }
}

TEST(ExamLink, CapsTheInflatedPayloadAtOneMebibyte)
{
    EXPECT_EQ(outcome(linkOf(base64Url(zlibCompressed(sessionJsonOfSize(1'048'576))))), QStringLiteral("accepted"));
    EXPECT_EQ(outcome(linkOf(base64Url(zlibCompressed(sessionJsonOfSize(1'048'577))))), kIncomplete);
    // A small link that would inflate to 64 MiB is refused without inflating it all.
    EXPECT_EQ(outcome(linkOf(base64Url(zlibCompressed(QByteArray(64 << 20, ' '))))), kIncomplete);
}

TEST(ExamLink, CountsTheLengthBeforeTrimming)
{
    const QString link = linkOf(base64Url(zlibCompressed(kSessionJson)));
    const QString longest = link + QString(2'097'152 - link.size(), u' ');
    EXPECT_EQ(outcome(longest), QStringLiteral("accepted"));
    EXPECT_EQ(outcome(longest + u' '), kNotLink);
}
