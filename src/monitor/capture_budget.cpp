#include "monitor/capture_budget.h"

#include "base/time_text.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace monitor {

using session::Severity;

namespace {

CaptureTier tier(const char* name, std::optional<int> width, int quality, bool slim, std::optional<int> followUpWidth,
                 int followUpQuality)
{
    return CaptureTier{QString::fromLatin1(name), width, quality, slim, followUpWidth, followUpQuality};
}

// ISO 8601 with a zone, or without one as local time.
std::optional<std::int64_t> epochMillisecondsOf(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    if (const auto utc = base::parseUtcTimeText(*text))
        return base::epochMicroseconds(*utc) / 1000;
    const QDateTime local = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!local.isValid())
        return std::nullopt;
    return local.toMSecsSinceEpoch();
}

// Position in the severity enumeration: Info, Flag, Context.
int severityPosition(Severity severity) { return static_cast<int>(severity); }

}  // namespace

CaptureTier captureTierFor(std::int64_t cost, double allowance, Severity severity)
{
    const bool flag = severity == Severity::Flag;
    if (cost >= kEvidenceBudget) {
        if (flag && static_cast<double>(cost) < kFlaggedOverrun)
            return tier("limit", 800, 45, true, std::nullopt, 45);
        return tier("limit", std::nullopt, 50, true, std::nullopt, 45);
    }
    const double ratio = static_cast<double>(cost) / allowance;
    if (ratio < 0.4)
        return tier("full", 1600, 60, false, 1024, 50);
    if (ratio < 0.75)
        return tier("reduced", 1280, 55, false, 800, 45);
    if (ratio < 1.0)
        return flag ? tier("minimal", 1024, 50, false, std::nullopt, 45)
                    : tier("minimal", std::nullopt, 50, false, std::nullopt, 45);
    return flag ? tier("paced", 800, 45, true, std::nullopt, 45) : tier("paced", std::nullopt, 50, true, std::nullopt, 45);
}

std::chrono::seconds sessionLength(const session::SessionDescriptor& descriptor)
{
    if (descriptor.durationMinutes && *descriptor.durationMinutes > 0)
        return std::chrono::minutes(*descriptor.durationMinutes);
    const auto opens = epochMillisecondsOf(descriptor.opensAt);
    const auto closes = epochMillisecondsOf(descriptor.closesAt);
    if (opens && closes && *closes > *opens)
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(*closes - *opens));
    return kDefaultSessionLength;
}

CaptureBudget::CaptureBudget(const session::SessionDescriptor& descriptor)
    : m_length(sessionLength(descriptor))
    , m_perMinute(descriptor.maxScreenshotsPerMinute)
{
}

double CaptureBudget::budgetAllowance() const
{
    std::int64_t elapsed = 0;
    if (m_startedAt)
        elapsed = std::chrono::duration_cast<std::chrono::seconds>(base::currentLoop().now() - *m_startedAt).count();
    const std::int64_t length = std::max<std::int64_t>(m_length.count(), 1);
    const double share = std::clamp(0.3 + 0.7 * static_cast<double>(elapsed) / static_cast<double>(length), 0.3, 1.0);
    return static_cast<double>(kEvidenceBudget) * share;
}

CaptureTier CaptureBudget::selectCaptureTier(std::int64_t cost, Severity severity) const
{
    return captureTierFor(cost, budgetAllowance(), severity);
}

bool CaptureBudget::takeScreenshotSlot()
{
    const base::MonotonicTime now = base::currentLoop().now();
    while (!m_slots.empty() && now - m_slots.front() > kScreenshotSlotWindow)
        m_slots.pop_front();
    if (static_cast<std::int64_t>(m_slots.size()) >= m_perMinute)
        return false;
    m_slots.push_back(now);
    return true;
}

int CaptureBudget::clipSampleRate(std::int64_t cost, bool flagged) const
{
    if (flagged)
        return cost < kEvidenceBudget ? kFullClipRate : kReducedClipRate;
    if (static_cast<double>(cost) >= kReducedClipCost)
        return kReducedClipRate;
    return static_cast<double>(cost) < 0.75 * budgetAllowance() ? kFullClipRate : kReducedClipRate;
}

bool isAiCandidate(const session::MonitorEventRecord& event)
{
    if (event.kind != QLatin1String("focus_change") || !event.data.is_object())
        return false;
    const auto outside = event.data.find("outsideAllowed");
    const auto notFlagged = event.data.find("notFlaggedInMode");
    const bool isOutside = outside != event.data.end() && *outside == true;
    const bool isNotFlagged = notFlagged != event.data.end() && *notFlagged == true;
    return isOutside && !isNotFlagged;
}

session::MonitorEventRecord withExtraData(const session::MonitorEventRecord& event, const base::Json& extra)
{
    session::MonitorEventRecord copy = event;
    if (!copy.data.is_object())
        copy.data = base::Json::object();
    if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it)
            copy.data[it.key()] = it.value();
    }
    return copy;
}

QString processListSignature(const SystemSnapshot& snapshot, bool slim)
{
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(snapshot.processes.size()));
    for (const ProcessInfo& process : snapshot.processes)
        entries.append(QString::number(process.pid) + QLatin1Char(':') + process.name);
    std::sort(entries.begin(), entries.end());
    return (slim ? QStringLiteral("true|") : QStringLiteral("false|")) + entries.join(QLatin1Char(','));
}

int compareSeverity(const session::MonitorEventRecord& first, const session::MonitorEventRecord& second)
{
    return severityPosition(first.severity) - severityPosition(second.severity);
}

}  // namespace monitor
