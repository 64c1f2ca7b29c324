#include "session/short_code.h"

#include <algorithm>
#include <cstring>

namespace session {

std::optional<DecodedShortCode> decodeShortCode(const QString& typed)
{
    QString code;
    code.reserve(typed.size());
    for (QChar c : typed) {
        if (c.isSpace() || c == u'-')
            continue;
        char16_t unit = c.unicode();
        // QString::toUpper would turn "ß" into "SS" and change the length.
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        if (unit == u'O')
            unit = u'0';
        else if (unit == u'I' || unit == u'L')
            unit = u'1';
        code.append(QChar(unit));
    }
    if (code.size() != 18)
        return std::nullopt;

    std::array<std::uint8_t, 11> bytes{};
    std::size_t emitted = 0;
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (QChar c : code) {
        const char16_t unit = c.unicode();
        const char* found = unit != 0 && unit < 0x80 ? std::strchr(kShortCodeAlphabet, static_cast<char>(unit)) : nullptr;
        if (found == nullptr)
            return std::nullopt;
        accumulator = (accumulator << 5) | static_cast<std::uint32_t>(found - kShortCodeAlphabet);
        pending += 5;
        if (pending >= 8) {
            pending -= 8;
            bytes[emitted++] = static_cast<std::uint8_t>((accumulator >> pending) & 0xFF);
        }
    }
    if (emitted < bytes.size() || (accumulator & ((1u << pending) - 1)) != 0)
        return std::nullopt;

    DecodedShortCode decoded;
    decoded.lead = bytes[0];
    std::copy(bytes.begin() + 1, bytes.end(), decoded.body.begin());
    return decoded;
}

std::optional<QString> continuationReason(const SessionTimeStatus& status, Instant now)
{
    const bool overAllowance = status.allowed.has_value() && *status.allowed < status.interruptions;
    if ((status.finishedBefore || overAllowance) && !status.grant.has_value())
        return status.finishedBefore ? QStringLiteral("retake") : QStringLiteral("approval");
    if (status.deadline.has_value() && now >= *status.deadline)
        return QStringLiteral("time_up");
    return std::nullopt;
}

}  // namespace session
