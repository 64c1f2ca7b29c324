#include "evidence/event_log_scan.h"

#include "base/errors.h"

#include <QString>

#include <optional>

namespace evidence {
namespace {

struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;        // without the line feed
    bool hasLineFeed = false;
};

std::optional<base::Json> parseLine(QByteArrayView bytes)
{
    // A reader of the log decodes it as UTF-8 with replacement before parsing.
    const QByteArray text = QString::fromUtf8(bytes).toUtf8();
    try {
        return base::parseJson(text);
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
}

}  // namespace

EventLogScan scanEventLog(const QByteArray& bytes)
{
    std::vector<Line> lines;
    for (qsizetype begin = 0; begin < bytes.size();) {
        const qsizetype feed = bytes.indexOf('\n', begin);
        const qsizetype end = feed < 0 ? bytes.size() : feed;
        if (!QString::fromUtf8(QByteArrayView(bytes).sliced(begin, end - begin)).trimmed().isEmpty())
            lines.push_back({begin, end, feed >= 0});
        begin = feed < 0 ? bytes.size() : feed + 1;
    }

    EventLogScan scan;
    scan.wholeBytes = bytes.size();
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        std::optional<base::Json> record = parseLine(QByteArrayView(bytes).sliced(line.begin, line.end - line.begin));
        if (!record) {
            if (index + 1 < lines.size())
                throw base::FormatError(
                    QStringLiteral("events.jsonl: line %1 is damaged and more records follow it").arg(index + 1));
            scan.wholeBytes = line.begin;
            scan.tornBytes = bytes.size() - line.begin;
            break;
        }
        if (!record->is_object())
            throw base::FormatError(QStringLiteral("events.jsonl: line %1 is not a record").arg(index + 1));
        scan.records.push_back(std::move(*record));
        if (index + 1 == lines.size() && !line.hasLineFeed)
            scan.endsWithLineFeed = false;
    }
    return scan;
}

}  // namespace evidence
