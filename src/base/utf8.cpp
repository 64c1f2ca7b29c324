#include "base/utf8.h"

#include "base/errors.h"

namespace base {

std::optional<std::size_t> findInvalidUtf8(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    std::size_t at = 0;
    while (at < size) {
        const unsigned char lead = data[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0)
                low = 0xA0;  // overlong below U+0800
            if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0)
                low = 0x90;  // overlong below U+10000
            if (lead == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return at;
        }
        for (int i = 1; i <= need; ++i) {
            const std::size_t position = at + static_cast<std::size_t>(i);
            if (position >= size || data[position] < low || data[position] > high)
                return at;
            low = 0x80;
            high = 0xBF;
        }
        at += static_cast<std::size_t>(need) + 1;
    }
    return std::nullopt;
}

QString decodeUtf8Strict(QByteArrayView bytes)
{
    if (const auto bad = findInvalidUtf8(bytes))
        throw FormatError(QStringLiteral("Invalid UTF-8 at byte %1").arg(*bad));
    return QString::fromUtf8(bytes);
}

}  // namespace base
