#include "evidence/build_check.h"

#include "base/errors.h"
#include "base/sha256.h"
#include "evidence/background.h"
#include "evidence/evidence_recorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace evidence {
namespace {

constexpr qint64 kReadPiece = 4 * 1024 * 1024;

bool folderExists(const QString& folder)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder.toStdString(), error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return false;
        throw base::FileSystemError(QStringLiteral("Exists failed"), folder, QString::fromStdString(error.message()));
    }
    return std::filesystem::is_directory(status);
}

QString hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("readSync failed"), path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(piece.data(), kReadPiece);
        if (count < 0)
            throw base::FileSystemError(QStringLiteral("readSync failed"), path, file.errorString());
        if (count == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), count));
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

std::optional<BuildCheckResult> listBuildFiles(const QString& programFolder, const QStringList& requiredModelNames)
{
    QStringList required;
    for (const QString& name : requiredModelNames)
        required.append(name.toLower());
    const QDir program(programFolder);
    QStringList lines;
    for (const char* name : {"runtime", "models", "speech"}) {
        const bool isModels = qstrcmp(name, "models") == 0;
        const QString folder = program.filePath(QStringLiteral("data/") + QString::fromLatin1(name));
        if (!folderExists(folder))
            continue;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext()) {
            const QFileInfo file = files.nextFileInfo();
            if (!file.isFile())
                continue;
            if (isModels && !required.contains(file.fileName().toLower()))
                continue;
            const QString relative = program.relativeFilePath(file.filePath()).toLower();
            lines.append(relative + u':' + hashFile(file.filePath()));
        }
    }
    if (lines.isEmpty())
        return std::nullopt;
    lines.sort(Qt::CaseSensitive);  // by UTF-16 code unit
    return BuildCheckResult{base::sha256Hex(lines.join(u'\n').toUtf8()), lines.size()};
}

base::Future<std::optional<BuildCheckResult>> runBuildCheck(QString programFolder)
{
    return runInBackground([programFolder] { return listBuildFiles(programFolder, kRequiredModelFiles); });
}

session::MonitorEventRecord buildCheckRecord(const BuildCheckResult& result, base::MonotonicTime startedAt)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(base::currentLoop().now() - startedAt).count();
    base::Json data = base::Json::object();
    data["data"] = base::toJson(result.digest);
    data["files"] = result.files;
    data["ms"] = static_cast<std::int64_t>(elapsed);
    return session::newMonitorEvent(QStringLiteral("build_check"), session::Severity::Info, std::move(data));
}

base::Task<std::int64_t> buildCheckEvent(EvidenceRecorder& recorder, BuildCheckResult result,
                                         base::MonotonicTime startedAt)
{
    base::Future<std::int64_t> appending = recorder.appendSessionLogRecord(buildCheckRecord(result, startedAt));
    co_return co_await appending;
}

}  // namespace evidence
