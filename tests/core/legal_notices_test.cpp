#include "core/legal_notices.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The program's own files in its data folder; everything else there is a
// third-party component.
const char* const kOwnFiles[] = {"libvarnoquin-app.so", "assets/*", "assets/*/*", "runtime/speech/vqspeech"};

// The system's C and C++ runtime, which every program links and none ships.
const char* const kSystemRuntime[] = {"libc.so.*",        "libm.so.*",   "libdl.so.*",         "librt.so.*",
                                      "libpthread.so.*",  "ld-linux*",   "libstdc++.so.*",     "libgcc_s.so.*",
                                      "libgomp.so.*",     "libatomic.so.*"};

bool matchesAny(const QString& name, const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
            return true;
    }
    return false;
}

QStringList listOf(const char* const* begin, const char* const* end)
{
    QStringList list;
    for (const char* const* item = begin; item != end; ++item)
        list.append(QString::fromLatin1(*item));
    return list;
}

bool isElf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f" "ELF");
}

// The libraries an ELF file names as needed, as readelf reads its dynamic section.
QStringList neededLibraries(const QString& path)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-W"), path});
    EXPECT_TRUE(readelf.waitForFinished(60000)) << "readelf (Debian package binutils)";
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    QStringList names;
    const QString out = QString::fromUtf8(readelf.readAllStandardOutput());
    for (auto match = needed.globalMatch(out); match.hasNext();)
        names.append(match.next().captured(1));
    return names;
}

TEST(LegalNotices, EveryShippedOrLinkedComponentHasANotice)
{
    const QDir dist(QStringLiteral(VQ_DIST_DIR));
    const QDir data(dist.filePath(QStringLiteral("data")));
    ASSERT_TRUE(data.exists(QStringLiteral("libvarnoquin-app.so"))) << "the program is assembled in " VQ_DIST_DIR;
    QStringList shippedPatterns;
    QStringList linkedPatterns;
    for (const core::NoticeCoverage& notice : core::builtInNoticeCoverage()) {
        shippedPatterns.append(notice.shippedFiles);
        linkedPatterns.append(notice.linkedLibraries);
    }
    const QStringList own = listOf(std::begin(kOwnFiles), std::end(kOwnFiles));
    const QStringList runtime = listOf(std::begin(kSystemRuntime), std::end(kSystemRuntime));

    QStringList programs{dist.filePath(QStringLiteral("varnoquin"))};
    QSet<QString> shippedNames;
    QDirIterator files(data.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = data.relativeFilePath(path);
        shippedNames.insert(QFileInfo(path).fileName());
        if (isElf(path))
            programs.append(path);
        if (!matchesAny(relative, own))
            EXPECT_TRUE(matchesAny(relative, shippedPatterns)) << "data/" << relative.toStdString() << " has no notice";
    }
    for (const QString& program : programs) {
        for (const QString& library : neededLibraries(program)) {
            if (matchesAny(library, runtime) || shippedNames.contains(library))
                continue;
            EXPECT_TRUE(matchesAny(library, linkedPatterns))
                << QDir(dist).relativeFilePath(program).toStdString() << " links " << library.toStdString()
                << ", which has no notice";
        }
    }
}

TEST(LegalNotices, EveryNoticeHasItsTextAndEveryTextANotice)
{
    const QDir licences(QStringLiteral(VQ_SOURCE_DIR "/assets/licenses"));
    QSet<QString> named;
    for (const core::NoticeCoverage& notice : core::builtInNoticeCoverage()) {
        named.insert(notice.file);
        QFile text(licences.filePath(notice.file));
        ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << notice.file.toStdString();
        EXPECT_GT(text.size(), 200) << notice.file.toStdString();
    }
    for (const QString& file : licences.entryList(QDir::Files))
        EXPECT_TRUE(named.contains(file)) << file.toStdString() << " belongs to no notice";
}

}  // namespace
