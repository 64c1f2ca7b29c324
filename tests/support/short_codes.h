#pragma once

#include "session/identifiers.h"
#include "session/short_code.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace testsupport {

// Writes `bytes` as the examiner's edition writes a short code: five bits a
// character, most significant first, the last character padded with zero bits.
inline QString encodeShortCode(const QByteArray& bytes)
{
    QString text;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char byte : bytes) {
        accumulator = (accumulator << 8) | static_cast<std::uint8_t>(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text.append(QLatin1Char(session::kShortCodeAlphabet[(accumulator >> bits) & 31]));
        }
    }
    text.append(QLatin1Char(session::kShortCodeAlphabet[(accumulator << (5 - bits)) & 31]));
    return text;
}

// A short-checksum continuation code for `requestId` granting `minutes`, as
// the examiner's edition makes one: the minutes, eight filler bytes, and the
// CRC of the request id and those nine bytes.
inline QString shortChecksumCode(const QString& requestId, int minutes, char fill = 0x11)
{
    QByteArray bytes(1, static_cast<char>(minutes));
    bytes.append(QByteArray(8, fill));
    const std::uint16_t crc = session::crc16Ccitt(requestId.toUtf8() + bytes);
    bytes.append(static_cast<char>(crc >> 8));
    bytes.append(static_cast<char>(crc & 0xFF));
    return encodeShortCode(bytes);
}

}  // namespace testsupport
