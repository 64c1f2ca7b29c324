#include "base/base64.h"

#include "base/errors.h"

#include <cstdint>

namespace base {
namespace {

// The 6-bit value of a character, or -1 when the alphabet does not have it.
int valueOf(char16_t c, Base64Alphabet alphabet)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    const bool standard = alphabet != Base64Alphabet::UrlSafe;
    const bool urlSafe = alphabet != Base64Alphabet::Standard;
    if ((c == u'+' && standard) || (c == u'-' && urlSafe))
        return 62;
    if ((c == u'/' && standard) || (c == u'_' && urlSafe))
        return 63;
    return -1;
}

[[noreturn]] void refuse(qsizetype index)
{
    throw FormatError(QStringLiteral("Invalid Base64 at character %1").arg(index));
}

}  // namespace

QByteArray decodeBase64(QStringView text, Base64Alphabet alphabet)
{
    const qsizetype pad = text.indexOf(u'=');
    const qsizetype dataLength = pad >= 0 ? pad : text.size();

    QByteArray out;
    out.reserve(dataLength / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int value = valueOf(text[i].unicode(), alphabet);
        if (value < 0)
            refuse(i);
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    if (pad >= 0) {
        // One "=" completes a group of three characters, two complete a group of two.
        const qsizetype needed = pad % 4 == 2 ? 2 : pad % 4 == 3 ? 1 : 0;
        if (needed == 0)
            refuse(pad);
        for (qsizetype i = pad + 1; i < pad + needed; ++i) {
            if (i >= text.size())
                refuse(pad);
            if (text[i] != u'=')
                refuse(i);
        }
        if (text.size() > pad + needed)
            refuse(pad + needed);
    }
    if (dataLength % 4 == 1)
        refuse(dataLength - 1);
    // A final group of two or three characters leaves 4 or 2 bits that belong to no byte.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        refuse(dataLength - 1);
    return out;
}

}  // namespace base
