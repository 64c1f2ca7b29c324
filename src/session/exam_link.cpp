#include "session/exam_link.h"

#include "base/base64.h"
#include "base/errors.h"
#include "base/utf8.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace session {
namespace {

constexpr qsizetype kPrefixLength = 17;
constexpr std::size_t kInflateBufferBytes = 64 * 1024;

[[noreturn]] void incomplete()
{
    throw base::FormatError(QString::fromUtf8(kIncompleteExamLink));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes URI percent-encoding over the UTF-8 bytes; "+" stays "+".
QString percentDecoded(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded.append(bytes[i]);
            continue;
        }
        const int high = i + 1 < bytes.size() ? hexValue(bytes[i + 1]) : -1;
        const int low = i + 2 < bytes.size() ? hexValue(bytes[i + 2]) : -1;
        if (high < 0 || low < 0)
            incomplete();
        decoded.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (base::findInvalidUtf8(decoded))
        incomplete();
    return QString::fromUtf8(decoded);
}

QString cleanedPayload(QStringView payload)
{
    const QString decoded = percentDecoded(payload);
    QString clean;
    clean.reserve(decoded.size() + 3);
    for (QChar c : decoded) {
        if (!c.isSpace() && c != QChar(0xFEFF))
            clean.append(c);
    }
    while (clean.endsWith(u'/'))
        clean.chop(1);
    while (clean.size() % 4 != 0)
        clean.append(u'=');
    return clean;
}

// Owns one inflate stream.
class Inflater {
public:
    Inflater()
    {
        // 15 window bits: a zlib header and trailer around the deflate data.
        if (inflateInit2(&m_stream, 15) != Z_OK)
            throw base::Error(QStringLiteral("zlib: cannot start inflating"));
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream{};
};

// Inflates one complete zlib stream and nothing after it, refusing output past
// the limit before it is stored: the result never holds more than the limit.
QByteArray inflateAll(const QByteArray& input, qsizetype limit)
{
    Inflater inflater;
    z_stream* stream = inflater.get();
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream->avail_in = static_cast<uInt>(input.size());
    const auto buffer = std::make_unique<Bytef[]>(kInflateBufferBytes);
    QByteArray output;
    for (;;) {
        stream->next_out = buffer.get();
        stream->avail_out = static_cast<uInt>(kInflateBufferBytes);
        const int status = inflate(stream, Z_NO_FLUSH);
        // Z_NEED_DICT, Z_DATA_ERROR (bad data or checksum), Z_BUF_ERROR (the input
        // ended early) and Z_MEM_ERROR all mean the link cannot be read.
        if (status != Z_OK && status != Z_STREAM_END)
            incomplete();
        const auto produced = static_cast<qsizetype>(kInflateBufferBytes - stream->avail_out);
        if (output.size() + produced > limit)
            incomplete();
        if (output.size() + produced > output.capacity())
            output.reserve(std::min(limit, std::max(output.capacity() * 2, output.size() + produced)));
        output.append(reinterpret_cast<const char*>(buffer.get()), produced);
        if (status == Z_STREAM_END)
            break;
    }
    if (stream->avail_in != 0)
        incomplete();
    return output;
}

}  // namespace

bool isExamLink(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.size() < kPrefixLength)
        return false;
    // ASCII letters only: Unicode case mapping can change lengths (U+0130) and
    // fold other characters onto ASCII ones.
    for (qsizetype i = 0; i < kPrefixLength; ++i) {
        char16_t unit = trimmed[i].unicode();
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        if (unit != static_cast<char16_t>(kExamLinkPrefix[i]))
            return false;
    }
    return true;
}

SessionDescriptor readExamLink(const QString& link)
{
    if (link.size() > kMaxExamLinkLength || !isExamLink(link))
        throw base::FormatError(QString::fromUtf8(kNotAnExamLink));
    const QString payload = cleanedPayload(QStringView(link).trimmed().sliced(kPrefixLength));
    QByteArray compressed;
    try {
        compressed = base::decodeBase64(payload, base::Base64Alphabet::Either);
    } catch (const base::FormatError&) {
        incomplete();
    }
    return parseSessionUtf8(inflateAll(compressed, kMaxExamLinkPayloadBytes));
}

}  // namespace session
