#include "session/join_rules.h"

#include <QList>

#include <cstdint>

namespace session {
namespace {

std::int64_t partValue(QStringView part)
{
    if (part.isEmpty() || part.size() > 18)
        return 0;
    std::int64_t value = 0;
    for (QChar c : part) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

}  // namespace

int compareDottedVersion(QStringView left, QStringView right)
{
    const QList<QStringView> a = left.split(u'.');
    const QList<QStringView> b = right.split(u'.');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::int64_t x = i < a.size() ? partValue(a[i]) : 0;
        const std::int64_t y = i < b.size() ? partValue(b[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<QString> requiredAppVersion(const SessionDescriptor& descriptor, const QString& applicationVersion)
{
    if (descriptor.minCandidateVersion && compareDottedVersion(applicationVersion, *descriptor.minCandidateVersion) < 0)
        return descriptor.minCandidateVersion;
    return std::nullopt;
}

std::optional<QString> boundStudentId(const SessionDescriptor& descriptor)
{
    if (!descriptor.accommodation || !descriptor.accommodation->is_object())
        return std::nullopt;
    const auto it = descriptor.accommodation->find("studentId");
    // Null counts as absent, as it does for the descriptor's own optional keys.
    if (it == descriptor.accommodation->end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    // A numeric id still binds the session rather than refusing every candidate.
    return QString::fromStdString(base::compactJson(*it));
}

bool studentIdMismatch(const SessionDescriptor& descriptor, const QString& typedStudentId)
{
    const std::optional<QString> bound = boundStudentId(descriptor);
    const QString typed = typedStudentId.trimmed();
    return bound && !typed.isEmpty() && typed != *bound;
}

bool isInterviewMode(const SessionDescriptor& descriptor)
{
    return descriptor.mode == QLatin1StringView("interview");
}

}  // namespace session
