#include "base/time_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <ctime>
#include <limits>

namespace base {
namespace {

struct Broken {
    std::tm tm{};
    std::int64_t microseconds = 0;
};

Broken breakDown(WallTime time)
{
    const std::int64_t micros = epochMicroseconds(time);
    std::int64_t seconds = micros / 1'000'000;
    std::int64_t fraction = micros % 1'000'000;
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    Broken broken;
    const std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, &broken.tm);
    broken.microseconds = fraction;
    return broken;
}

// Writes `value` (0 to 10^digits - 1) as exactly `digits` decimal digits.
char* putDigits(char* at, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

// "YYYY-MM-DDTHH:MM:SS" into `at` (19 characters) when every field fits its digits; false when
// one does not, and the general form below must be used.
bool putDateAndTime(char* at, const std::tm& tm)
{
    const int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 0 || tm.tm_mday > 99 ||
        tm.tm_hour < 0 || tm.tm_hour > 99 || tm.tm_min < 0 || tm.tm_min > 99 || tm.tm_sec < 0 || tm.tm_sec > 99)
        return false;
    at = putDigits(at, year, 4);
    *at++ = '-';
    at = putDigits(at, tm.tm_mon + 1, 2);
    *at++ = '-';
    at = putDigits(at, tm.tm_mday, 2);
    *at++ = 'T';
    at = putDigits(at, tm.tm_hour, 2);
    *at++ = ':';
    at = putDigits(at, tm.tm_min, 2);
    *at++ = ':';
    putDigits(at, tm.tm_sec, 2);
    return true;
}

QString dateAndTime(const std::tm& tm)
{
    char text[19];
    if (putDateAndTime(text, tm))
        return QString::fromLatin1(text, 19);
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(tm.tm_year + 1900, 4, 10, QLatin1Char('0'))
        .arg(tm.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_min, 2, 10, QLatin1Char('0'))
        .arg(tm.tm_sec, 2, 10, QLatin1Char('0'));
}

}  // namespace

std::int64_t epochMicroseconds(WallTime time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

WallTime fromEpochMicroseconds(std::int64_t microseconds)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(microseconds)));
}

QString utcTimeText(WallTime time)
{
    const Broken broken = breakDown(time);
    // Records carry one of these each: the common case is written without the formatter.
    char fast[30];
    if (putDateAndTime(fast, broken.tm)) {
        char* at = fast + 19;
        *at++ = '.';
        at = putDigits(at, static_cast<int>(broken.microseconds / 1000), 3);
        if (broken.microseconds % 1000 != 0)
            at = putDigits(at, static_cast<int>(broken.microseconds % 1000), 3);
        *at++ = 'Z';
        return QString::fromLatin1(fast, at - fast);
    }
    QString text = dateAndTime(broken.tm);
    text += QLatin1Char('.');
    text += QStringLiteral("%1").arg(broken.microseconds / 1000, 3, 10, QLatin1Char('0'));
    if (broken.microseconds % 1000 != 0)
        text += QStringLiteral("%1").arg(broken.microseconds % 1000, 3, 10, QLatin1Char('0'));
    text += QLatin1Char('Z');
    return text;
}

QString utcTimeTextSeconds(WallTime time)
{
    return dateAndTime(breakDown(time).tm) + QLatin1Char('Z');
}

std::optional<WallTime> parseUtcTimeText(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:?\d{2})\z)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    std::int64_t seconds = QDateTime(date, clock, QTimeZone::utc()).toSecsSinceEpoch();
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        seconds += zone.startsWith(QLatin1Char('+')) ? -offset : offset;
    }
    // The wall clock counts nanoseconds in 64 bits: only years 1678 to 2261 fit.
    constexpr std::int64_t kLimitSeconds = std::numeric_limits<WallTime::rep>::max() / 1'000'000'000 - 1;
    if (seconds < -kLimitSeconds || seconds > kLimitSeconds)
        return std::nullopt;
    std::int64_t micros = 0;
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty())
        micros = (fraction + QStringLiteral("000000")).left(6).toLongLong();
    return fromEpochMicroseconds(seconds * 1'000'000 + micros);
}

}  // namespace base
