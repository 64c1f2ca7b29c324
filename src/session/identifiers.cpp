#include "session/identifiers.h"

#include "base/errors.h"
#include "base/sha256.h"
#include "core/domain_labels.h"

#include <openssl/rand.h>

namespace session {
namespace {

bool isIdentifierCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'-';
}

bool isReservedDeviceName(QStringView text)
{
    static constexpr QLatin1StringView kNames[] = {
        QLatin1StringView("CON"), QLatin1StringView("PRN"), QLatin1StringView("AUX"), QLatin1StringView("NUL")};
    for (QLatin1StringView name : kNames) {
        if (text.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    if (text.size() == 4 && text[3] >= u'0' && text[3] <= u'9') {
        const QStringView stem = text.first(3);
        return stem.compare(QLatin1StringView("COM"), Qt::CaseInsensitive) == 0
            || stem.compare(QLatin1StringView("LPT"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

}  // namespace

base::Json candidateIdentityToMap(const CandidateIdentity& identity)
{
    base::Json map = base::Json::object();
    map["name"] = base::toJson(identity.name);
    map["studentId"] = base::toJson(identity.studentId);
    return map;
}

bool isValidSessionId(QStringView text)
{
    if (text.isEmpty() || text.size() > 96)
        return false;
    for (QChar c : text) {
        if (!isIdentifierCharacter(c.unicode()))
            return false;
    }
    // Every character is ASCII by now, so the case-insensitive compare is ASCII only.
    return !isReservedDeviceName(text);
}

QByteArray systemRandomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw base::Error(QStringLiteral("the secure random source failed"));
    return bytes;
}

QString randomHexId(const RandomSource& source)
{
    const QByteArray bytes = source(16);
    if (bytes.size() != 16)
        throw base::Error(QStringLiteral("the secure random source gave %1 bytes instead of 16").arg(bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

QString chainGenesisHash(const QString& sessionId, const QString& startedAt)
{
    const QString text = QLatin1StringView(core::kChainGenesisWord) + u'|' + sessionId + u'|' + startedAt;
    return base::sha256Hex(text.toUtf8());
}

std::uint16_t crc16Ccitt(QByteArrayView bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (char byte : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

}  // namespace session
