#include "controller/package_placement.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/data_folders.h"
#include "platform/file_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace controller {
namespace {

bool isSafeCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-');
}

QString trimDashesAndDots(QString text, bool front)
{
    auto trimmable = [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('.'); };
    while (!text.isEmpty() && trimmable(text.back()))
        text.chop(1);
    if (front) {
        qsizetype start = 0;
        while (start < text.size() && trimmable(text[start]))
            ++start;
        text.remove(0, start);
    }
    return text;
}

}  // namespace

QString safeNameForm(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (isSafeCharacter(c)) {
            out.append(c);
        } else if (!out.endsWith(QLatin1Char('-'))) {
            out.append(QLatin1Char('-'));
        }
    }
    QString collapsed;
    for (QChar c : out) {
        if (c == QLatin1Char('-') && collapsed.endsWith(QLatin1Char('-')))
            continue;
        collapsed.append(c);
    }
    collapsed = trimDashesAndDots(collapsed, true);
    if (collapsed.size() > kMaxSafeNameLength)
        collapsed = trimDashesAndDots(collapsed.left(kMaxSafeNameLength), false);
    return collapsed;
}

QString packageBaseName(const session::SessionDescriptor& descriptor, const session::CandidateIdentity& candidate,
                        const QDateTime& localTime)
{
    QString title = safeNameForm(descriptor.title);
    if (title.isEmpty())
        title = QStringLiteral("Varnoquin");
    QStringList parts{title};
    const QString student = safeNameForm(candidate.studentId);
    if (!student.isEmpty())
        parts.append(student);
    parts.append(localTime.toString(QStringLiteral("yyyyMMdd-HHmm")));
    return parts.join(QLatin1Char('_'));
}

base::Task<PackagePlacement> placeEvidencePackage(QString runFolder, session::SessionDescriptor descriptor,
                                                  session::CandidateIdentity candidate,
                                                  std::optional<base::Future<void>> waitBefore,
                                                  PackagePlacementServices services)
{
    if (!services.seal)
        throw base::StateError(QStringLiteral("证据包封存不可用"));
    base::Future<QStringList> listing =
        services.outputFolders ? services.outputFolders() : core::packageOutputFolders();
    const QStringList folders = co_await listing;
    const QString baseName = packageBaseName(descriptor, candidate, QDateTime::currentDateTime());
    const QByteArray publicKey = QByteArray::fromBase64(descriptor.examinerPublicKey.toLatin1());

    std::optional<base::FileSystemError> lastFailure;
    for (qsizetype index = 0; index < folders.size(); ++index) {
        const QString folder = folders[index];
        try {
            if (!QDir().mkpath(folder))
                throw base::FileSystemError(QStringLiteral("mkdir"), folder, QStringLiteral("cannot create the folder"));
            QString target = QDir(folder).filePath(baseName + QLatin1String(kPackageExtension));
            for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
                target = QDir(folder).filePath(baseName + QStringLiteral("-%1").arg(n) + QLatin1String(kPackageExtension));
            base::Future<void> sealing = services.seal(target, publicKey, descriptor.sessionId, runFolder);
            co_await sealing;
            if (waitBefore) {
                base::Future<void> waiting = *waitBefore;
                co_await waiting;
            }
            if (!QDir(runFolder).removeRecursively())
                base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(runFolder));
            co_return PackagePlacement{target, index > 0};
        } catch (const base::FileSystemError& failure) {
            lastFailure = failure;
        }
    }
    if (lastFailure)
        throw *lastFailure;
    throw base::FileSystemError(QString::fromUtf8(kNoPackageFolder), QString(), QStringLiteral("no folder"));
}

base::Task<void> releaseRunLock(QString runFolder, std::shared_ptr<platform::FileLock> lock)
{
    try {
        if (lock)
            lock->release();
        QFile::remove(runFolder + QStringLiteral(".lock"));
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("run lock: %1").arg(base::errorMessage(failure)));
    }
    co_return;
}

}  // namespace controller
