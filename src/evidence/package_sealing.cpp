#include "evidence/package_sealing.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "codecs/byte_stream_file.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include "evidence/background.h"
#include "core/atomic_file.h"
#include "evidence/envelope.h"
#include "platform/file_content.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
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
    // Declared first so that it goes last: the private copy in the system's
    // temporary folder outlives the sealed file beside the target.
    QTemporaryDir packing(QDir(QDir::tempPath()).filePath(QStringLiteral("varnoquin-seal-XXXXXX")));
    if (!packing.isValid())
        throw base::FileSystemError(QStringLiteral("mkdtemp"), QDir::tempPath(), packing.errorString());
    const QString archive = packing.filePath(QStringLiteral("evidence.zip"));
    base::Future<void> packed = runInBackground([folder, archive] {
        packFolder(folder, archive);
        if (QFileInfo(archive).size() > kMaxPackageBytes)
            throw PackageSizeLimitError();
        verifySealedArchive(archive);
    });
    co_await packed;

    const QString targetFolder = QFileInfo(target).absolutePath();
    QTemporaryDir sealing(QDir(targetFolder).filePath(QStringLiteral(".varnoquin-XXXXXX")));
    if (!sealing.isValid())
        throw base::FileSystemError(QStringLiteral("mkdtemp"), targetFolder, sealing.errorString());
    const QString sealed = sealing.filePath(QStringLiteral("sealed"));
    base::Future<void> writing = writeEvidenceEnvelope(archive, sealed, examinerPublicKey, sessionId);
    co_await writing;

    // The run folder is deleted once the package is in place: the package
    // must be whole on the disk by then, and for its owner only.
    base::Future<void> finishing = runInBackground([sealed] { platform::finishPrivateFile(sealed); });
    co_await finishing;
    std::error_code error;
    std::filesystem::rename(fsPath(sealed), fsPath(target), error);
    if (error)
        throw base::FileSystemError(QStringLiteral("rename"), target, QString::fromStdString(error.message()));
    try {
        core::syncFolder(targetFolder);
    } catch (const base::FileSystemError& failure) {
        base::logDiagnostic(QStringLiteral("package sealing: ") + failure.message());
    }
}

}  // namespace evidence
