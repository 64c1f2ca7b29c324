#include "evidence/package_naming.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace evidence {
namespace {

constexpr qsizetype kMaxNamePart = 40;

bool isKept(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-';
}

bool isTrimmed(QChar c) { return c == u'-' || c == u'.'; }

QString trimEnd(QString text)
{
    while (!text.isEmpty() && isTrimmed(text.back()))
        text.chop(1);
    return text;
}

}  // namespace

QString sanitizeNamePart(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (isKept(c)) {
            inRun = false;
            // A "-" of the text joins a "-" already written: runs of "-" collapse.
            if (c == u'-' && out.endsWith(u'-'))
                continue;
            out.append(c);
        } else if (!inRun) {
            inRun = true;
            if (!out.endsWith(u'-'))
                out.append(u'-');
        }
    }
    qsizetype start = 0;
    while (start < out.size() && isTrimmed(out[start]))
        ++start;
    out = trimEnd(out.mid(start));
    if (out.size() > kMaxNamePart)
        out = trimEnd(out.left(kMaxNamePart));
    return out;
}

QString packageBaseName(const session::SessionDescriptor& descriptor, const session::CandidateIdentity& candidate,
                        const QDateTime& localNow)
{
    QStringList parts;
    const QString title = sanitizeNamePart(descriptor.title);
    parts.append(title.isEmpty() ? QStringLiteral("Varnoquin") : title);
    const QString studentId = sanitizeNamePart(candidate.studentId);
    if (!studentId.isEmpty())
        parts.append(studentId);
    parts.append(localNow.toString(QStringLiteral("yyyyMMdd-HHmm")));
    return parts.join(u'_');
}

QString firstFreePackagePath(const QString& folder, const QString& baseName)
{
    const QDir dir(folder);
    QString path = dir.filePath(baseName + QLatin1String(kPackageExtension));
    for (int number = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++number)
        path = dir.filePath(baseName + u'-' + QString::number(number) + QLatin1String(kPackageExtension));
    return path;
}

}  // namespace evidence
