#include "evidence/package_sealing.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "codecs/byte_stream_file.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include "evidence/background.h"
#include "core/atomic_file.h"
#include "evidence/envelope.h"
#include "platform/files.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <system_error>

namespace evidence {
namespace {

[[noreturn]] void notAPackage()
{
    throw base::FormatError(QString::fromUtf8(kNotAPackageMessage));
}

bool isReservedDeviceName(const QString& segment)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3])( *\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return device.match(segment).hasMatch();
}

bool isSegmentAllowed(const QString& segment)
{
    if (segment.isEmpty() || segment.size() > kMaxPathSegment)
        return false;
    if (segment.endsWith(u'.') || segment.endsWith(u' '))
        return false;
    for (const QChar c : segment) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c))
            return false;
    }
    return !isReservedDeviceName(segment);
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

base::FileSystemError fileError(const char* operation, const QString& path, const std::exception& error)
{
    return base::FileSystemError(QString::fromLatin1(operation), path, QString::fromLocal8Bit(error.what()));
}

void packFolder(const QString& folder, const QString& archive)
{
    try {
        codecs::ZipFileWriter writer(fsPath(archive));
        try {
            writer.addDirectory(fsPath(folder));
        } catch (...) {
            try {
                writer.close();
            } catch (...) {
                // The packing failure is the one to report.
            }
            throw;
        }
        writer.close();
    } catch (const std::system_error& error) {
        // Also std::filesystem::filesystem_error.
        throw fileError("pack", folder, error);
    }
}

}  // namespace

QString checkEntryPath(const QString& path)
{
    QString normalized = path;
    normalized.replace(u'\\', u'/');
    for (const QString& segment : normalized.split(u'/')) {
        if (!isSegmentAllowed(segment))
            notAPackage();
    }
    return normalized;
}

void checkEvidenceArchive(const codecs::ZipArchive& archive)
{
    const std::vector<codecs::ArchiveEntry>& entries = archive.entries();
    if (entries.size() > kMaxArchiveEntries)
        throw PackageSizeLimitError();
    std::int64_t total = 0;
    for (const codecs::ArchiveEntry& entry : entries) {
        if (entry.symlinkTarget && !entry.symlinkTarget->empty())
            notAPackage();
        QString name = QString::fromStdString(entry.name);
        name.replace(u'\\', u'/');
        if (!entry.isFile && name.endsWith(u'/'))
            name.chop(1);
        checkEntryPath(name);
        if (entry.isFile) {
            if (entry.size < 0 || entry.size > kMaxEntryBytes)
                throw PackageSizeLimitError();
            total += entry.size;
            if (total > kMaxTotalEntryBytes)
                throw PackageSizeLimitError();
        }
    }
}

void verifySealedArchive(const QString& archiveFile)
{
    std::unique_ptr<codecs::FileInputStream> stream;
    try {
        stream = codecs::openFileForReading(fsPath(archiveFile));
    } catch (const std::system_error& error) {
        throw fileError("open", archiveFile, error);
    }
    try {
        const codecs::ZipArchive archive = codecs::listZipArchive(*stream);
        checkEvidenceArchive(archive);
    } catch (...) {
        stream->close();
        throw;
    }
    stream->close();
}

base::Task<void> sealEvidencePackage(QString target, QByteArray examinerPublicKey, QString sessionId, QString folder)
{
    // The plain archive has no name on the disk: it goes with the process,
    // also one that is killed, and lies beside the folder it packs, for the
    // same user alone.
    const std::shared_ptr<platform::ScratchFile> scratch =
        platform::createScratchFile(QFileInfo(QDir::cleanPath(folder)).absolutePath());
    base::Future<void> packed = runInBackground([folder, scratch] {
        const QString archive = scratch->path();
        packFolder(folder, archive);
        if (QFileInfo(archive).size() > kMaxPackageBytes)
            throw PackageSizeLimitError();
        verifySealedArchive(archive);
    });
    co_await packed;

    const QString targetFolder = QFileInfo(target).absolutePath();
    QTemporaryDir sealing(QDir(targetFolder).filePath(QLatin1String(kSealingFolderPrefix) + QStringLiteral("XXXXXX")));
    if (!sealing.isValid())
        throw base::FileSystemError(QStringLiteral("mkdtemp"), targetFolder, sealing.errorString());
    // Held while the folder is in use, so that no start-up takes it for a leftover.
    const std::unique_ptr<platform::FileLock> inUse =
        platform::lockFileExclusive(sealing.filePath(QLatin1String(kSealingLockName)));
    const QString sealed = sealing.filePath(QStringLiteral("sealed"));
    base::Future<void> writing = writeEvidenceEnvelope(scratch->path(), sealed, examinerPublicKey, sessionId);
    co_await writing;

    // The run folder is deleted once the package is in place: the package
    // must be whole on the disk by then, and for its owner only.
    base::Future<void> placing = runInBackground([sealed, target] { platform::placeWrittenFile(sealed, target); });
    co_await placing;
    try {
        core::syncFolder(targetFolder);
    } catch (const base::FileSystemError& failure) {
        base::logDiagnostic(QStringLiteral("package sealing: ") + failure.message());
    }
}

void removeSealingLeftovers(const QStringList& packageFolders) noexcept
{
    static const QRegularExpression sealingName(
        QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(QLatin1String(kSealingFolderPrefix))));
    // Builds before this one packed the plain archive in the system's temporary folder.
    static const QRegularExpression olderCopyName(QStringLiteral("^varnoquin-seal-[A-Za-z0-9]{6}$"));
    const auto removeOurs = [](const QString& parent, const QRegularExpression& name) {
        const QFileInfoList entries = QDir(parent).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString path = entry.filePath();
            if (entry.isSymLink() || !name.match(entry.fileName()).hasMatch() || !platform::isOwnedByCurrentUser(path))
                continue;
            std::unique_ptr<platform::FileLock> inUse;
            try {
                inUse = platform::lockFileExclusive(QDir(path).filePath(QLatin1String(kSealingLockName)));
            } catch (const base::FileSystemError&) {
                continue;  // a sealing of another instance holds it
            }
            if (!QDir(path).removeRecursively())
                base::logDiagnostic(QStringLiteral("package sealing: cannot remove the leftover %1").arg(path));
        }
    };
    try {
        for (const QString& folder : packageFolders)
            removeOurs(folder, sealingName);
        removeOurs(QDir::tempPath(), olderCopyName);
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("package sealing: leftovers: ") + base::errorMessage(failure));
    }
}

}  // namespace evidence
