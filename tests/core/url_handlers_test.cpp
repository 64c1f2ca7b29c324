#include "core/url_handlers.h"

#include "base/errors.h"
#include "scoped_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace core;

namespace {

const QString kProgram = QStringLiteral("/opt/varnoquin/varnoquin");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Inode and modification time: a rewrite, even with the same bytes, changes the inode.
std::pair<ino_t, qint64> identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {0, 0};
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

const QStringList kFiles = {QStringLiteral("mime/packages/varnoquin-session.xml"),
                            QStringLiteral("applications/varnoquin.desktop"),
                            QStringLiteral("applications/varnoquin-session.desktop")};

}  // namespace

TEST(UrlHandlers, WritesTheMimeTypeAndBothDesktopEntries)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    EXPECT_TRUE(registerUrlHandlers(kProgram, home.path()));

    EXPECT_EQ(readFile(home.filePath(kFiles[0])),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                         "  <mime-type type=\"application/x-varnoquin-session\">\n"
                         "    <comment>Varnoquin session file</comment>\n"
                         "    <glob pattern=\"*.varnoquin-session\"/>\n"
                         "  </mime-type>\n"
                         "</mime-info>\n"));
    EXPECT_EQ(readFile(home.filePath(kFiles[1])), QByteArray("[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=Varnoquin\n"
                                                             "Comment=Varnoquin exam link\n"
                                                             "Exec=\"/opt/varnoquin/varnoquin\" %u\n"
                                                             "Terminal=false\n"
                                                             "NoDisplay=true\n"
                                                             "MimeType=x-scheme-handler/varnoquin;\n"));
    EXPECT_EQ(readFile(home.filePath(kFiles[2])), QByteArray("[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=Varnoquin\n"
                                                             "Comment=Varnoquin session file\n"
                                                             "Exec=\"/opt/varnoquin/varnoquin\" %f\n"
                                                             "Terminal=false\n"
                                                             "NoDisplay=true\n"
                                                             "MimeType=application/x-varnoquin-session;\n"));

    // The desktop's caches know the handlers when their tools are installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty()) {
        const QByteArray cache = readFile(home.filePath(QStringLiteral("applications/mimeinfo.cache")));
        EXPECT_TRUE(cache.contains("x-scheme-handler/varnoquin=varnoquin.desktop;")) << cache.constData();
        EXPECT_TRUE(cache.contains("application/x-varnoquin-session=varnoquin-session.desktop;")) << cache.constData();
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
        EXPECT_TRUE(readFile(home.filePath(QStringLiteral("mime/globs2")))
                        .contains("application/x-varnoquin-session:*.varnoquin-session"));
    }
}

TEST(UrlHandlers, ASecondStartChangesNothingAndAMovedProgramRewritesOnlyItsEntries)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(registerUrlHandlers(kProgram, home.path()));
    std::vector<std::pair<ino_t, qint64>> before;
    for (const QString& file : kFiles)
        before.push_back(identityOf(home.filePath(file)));
    const auto cacheBefore = identityOf(home.filePath(QStringLiteral("mime/mime.cache")));

    EXPECT_FALSE(registerUrlHandlers(kProgram, home.path()));
    for (int i = 0; i < kFiles.size(); ++i)
        EXPECT_EQ(identityOf(home.filePath(kFiles[i])), before[i]) << kFiles[i].toStdString();
    EXPECT_EQ(identityOf(home.filePath(QStringLiteral("mime/mime.cache"))), cacheBefore);

    EXPECT_TRUE(registerUrlHandlers(QStringLiteral("/home/ann/moved/varnoquin"), home.path()));
    EXPECT_EQ(identityOf(home.filePath(kFiles[0])), before[0]);
    EXPECT_EQ(identityOf(home.filePath(QStringLiteral("mime/mime.cache"))), cacheBefore);
    for (int i = 1; i < kFiles.size(); ++i) {
        EXPECT_NE(identityOf(home.filePath(kFiles[i])), before[i]);
        EXPECT_TRUE(readFile(home.filePath(kFiles[i])).contains("Exec=\"/home/ann/moved/varnoquin\" %"));
    }
    EXPECT_FALSE(registerUrlHandlers(QStringLiteral("/home/ann/moved/varnoquin"), home.path()));
}

TEST(UrlHandlers, QuotesTheProgramPathForTheExecLine)
{
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/my exams/varnoquin", R"("/opt/my exams/varnoquin")"},
        {"/opt/a\"b/varnoquin", R"("/opt/a\\"b/varnoquin")"},
        {"/opt/$HOME`id`/v", R"("/opt/\\$HOME\\`id\\`/v")"},
        {"/opt/back\\slash/v", R"("/opt/back\\\\slash/v")"},
        {"/opt/100%/%u %f/v", R"("/opt/100%%/%%u %%f/v")"},
        {"/opt/it's;&|<>*?#()~/v", R"("/opt/it's;&|<>*?#()~/v")"},
        {"/opt/Prüfung/考试/v", R"("/opt/Prüfung/考试/v")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopExecArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;

    for (const QString& bad : {QString(), QStringLiteral("/opt/a\nb"), QStringLiteral("/opt/a\tb"),
                               QStringLiteral("/opt/a\x7f"), QString(QChar(0xd800))}) {
        EXPECT_THROW(desktopExecArgument(bad), base::FormatError) << bad.toStdString();
        QTemporaryDir home;
        EXPECT_FALSE(registerUrlHandlers(bad, home.path()));
        EXPECT_TRUE(QDir(home.path()).isEmpty()) << bad.toStdString();
    }
}

// The desktop's own launcher reads the entry and starts exactly the program at
// its awkward path, with the link or the file as its one argument.
TEST(UrlHandlers, TheDesktopLauncherStartsTheProgramAtAnAwkwardPath)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("it's \"quoted\" $HOME `x` back\\slash;&|*?~ <>"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/varnoquin --self-check");
    const QString output = root.filePath(QStringLiteral("arguments"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$VQ_ARGUMENTS\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString home = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(registerUrlHandlers(program, home));

    const QString sessionFile = root.filePath(QStringLiteral("my exam.varnoquin-session"));
    const struct {
        QString entry;
        QString argument;
        QString expected;
    } launches[] = {
        {QStringLiteral("applications/varnoquin.desktop"), QStringLiteral("varnoquin://join/abc?x=1"),
         QStringLiteral("varnoquin://join/abc?x=1")},
        {QStringLiteral("applications/varnoquin-session.desktop"), sessionFile, sessionFile},
    };
    for (const auto& launch : launches) {
        QFile::remove(output);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VQ_ARGUMENTS"), output);
        process.setProcessEnvironment(environment);
        process.start(gio, {QStringLiteral("launch"), QDir(home).filePath(launch.entry), launch.argument});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        // The launcher may return before its child has written.
        QByteArray written;
        for (int i = 0; i < 600 && !written.endsWith('\n'); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            written = readFile(output);
            if (written.count('\n') < 2)
                written.clear();
        }
        EXPECT_EQ(QString::fromUtf8(written), QStringLiteral("1\n") + launch.expected + QStringLiteral("\n"))
            << launch.entry.toStdString();
    }
}

TEST(UrlHandlers, ADataFolderThatRefusesWritesGivesFalse)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Even root can't create folders below a plain file.
    const QString blocked = root.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(registerUrlHandlers(kProgram, blocked));

    // A blocked applications folder stops after the MIME type; the next start
    // finds it in place and writes the entries once the folder can be made.
    const QString home = root.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(home));
    QFile applications(home + QStringLiteral("/applications"));
    ASSERT_TRUE(applications.open(QIODevice::WriteOnly));
    applications.close();
    EXPECT_FALSE(registerUrlHandlers(kProgram, home));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/mime/packages/varnoquin-session.xml")));
    ASSERT_TRUE(QFile::remove(home + QStringLiteral("/applications")));
    EXPECT_TRUE(registerUrlHandlers(kProgram, home));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/applications/varnoquin-session.desktop")));
}

TEST(UrlHandlers, TheDataHomeFollowsXdgDataHome)
{
    ScopedEnv userHome{"HOME", QByteArray("/home/ann")};
    const struct {
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {QByteArray("/srv/ann/data/"), QStringLiteral("/srv/ann/data")},
        {std::nullopt, QStringLiteral("/home/ann/.local/share")},
        {QByteArray(""), QStringLiteral("/home/ann/.local/share")},
        {QByteArray("relative/data"), QStringLiteral("/home/ann/.local/share")},
    };
    for (const auto& c : cases) {
        ScopedEnv dataHome{"XDG_DATA_HOME", c.value};
        EXPECT_EQ(userDataHome(), c.expected) << c.value.value_or("(unset)").constData();
    }
}

TEST(UrlHandlers, TheRunningProgramIsRegisteredBelowXdgDataHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnv dataHome{"XDG_DATA_HOME", home.path().toUtf8()};
    EXPECT_TRUE(registerUrlHandlers());
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_TRUE(readFile(home.filePath(kFiles[1])).contains(("Exec=\"" + exe.toUtf8() + "\" %u\n")));
    EXPECT_FALSE(registerUrlHandlers());
}
