#include "evidence/build_fingerprint.h"

#include "base/sha256.h"
#include "core/file_digest.h"
#include "evidence/background.h"
#include "platform/running_program.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace evidence {
namespace {

constexpr char kAppLibraryName[] = "data/libvarnoquin-app.so";

bool isNativeLibraryName(const QString& lowerName)
{
    return lowerName.endsWith(QLatin1String(".dll")) || lowerName.endsWith(QLatin1String(".so"))
           || lowerName.contains(QLatin1String(".so."));
}

// Worker thread only.
std::optional<QString> binariesDigestHere(const QString& executable)
{
    const QString library = appLibraryFile(executable);
    if (!QFileInfo(library).isFile())
        return std::nullopt;
    QStringList lines;
    lines << QStringLiteral("exe:") + core::fileSha256HexHere(executable);
    lines << QLatin1String(kAppLibraryName) + QLatin1Char(':') + core::fileSha256HexHere(library);
    const QDir folder = QFileInfo(executable).absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName().toLower();
        if (isNativeLibraryName(name))
            lines << name + QLatin1Char(':') + core::fileSha256HexHere(entry.filePath());
    }
    // QString compares by UTF-16 code unit.
    std::sort(lines.begin(), lines.end());
    return base::sha256Hex(lines.join(QLatin1Char('\n')).toUtf8());
}

std::optional<QString> digestIfPresent(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return core::fileSha256HexHere(path);
}

base::Json jsonOf(const std::optional<QString>& digest)
{
    return digest ? base::Json(digest->toStdString()) : base::Json(nullptr);
}

}  // namespace

QString appLibraryFile(const QString& executable)
{
    return QFileInfo(executable).absoluteDir().filePath(QLatin1String(kAppLibraryName));
}

base::Future<std::optional<QString>> binariesDigest(QString executable)
{
    return runInBackground([executable] { return binariesDigestHere(executable); });
}

base::Future<base::Json> buildFingerprint(QString executable)
{
    return runInBackground([executable] {
        base::Json fingerprint = base::Json::object();
        fingerprint["version"] = kAppVersion;
        fingerprint["edition"] = kAppEdition;
        fingerprint["exe"] = jsonOf(digestIfPresent(executable));
        fingerprint["code"] = jsonOf(digestIfPresent(appLibraryFile(executable)));
        fingerprint["binaries"] = jsonOf(binariesDigestHere(executable));
        return fingerprint;
    });
}

base::Future<base::Json> buildFingerprint()
{
    return buildFingerprint(platform::runningProgramFile());
}

}  // namespace evidence
