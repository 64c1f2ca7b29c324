#include "core/url_handlers.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/atomic_file.h"
#include "platform/running_program.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <exception>
#include <optional>

namespace core {

namespace {

using namespace Qt::StringLiterals;

constexpr int kRefreshLimitMs = 20000;

QString desktopEntry(const QString& comment, const QString& exec, const QString& mimeTypes)
{
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=Varnoquin\n"
           u"Comment="_s
           + comment + u"\nExec="_s + exec + u"\nTerminal=false\nNoDisplay=true\nMimeType="_s + mimeTypes + u"\n"_s;
}

// The file's content, or none when it can't be read (missing, unreadable).
std::optional<QByteArray> currentContent(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return in.readAll();
}

// Runs one of the desktop's cache tools on `folder` when it is installed.
void refreshCache(const QString& tool, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {folder});
    if (!process.waitForFinished(kRefreshLimitMs)) {
        process.kill();
        process.waitForFinished();
        base::logDiagnostic(u"URL registration: "_s + tool + u" did not finish"_s);
        return;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        base::logDiagnostic(u"URL registration: "_s + tool + u" ended with "_s + QString::number(process.exitCode())
                            + u": "_s + QString::fromLocal8Bit(process.readAll()).trimmed());
}

}  // namespace

QString desktopExecArgument(const QString& program)
{
    if (program.isEmpty())
        throw base::FormatError(u"the program path is empty"_s);
    // A path that is not valid Unicode would not come back unchanged from the file.
    if (QFile::decodeName(QFile::encodeName(program)) != program || program.contains(QChar::ReplacementCharacter))
        throw base::FormatError(u"the program path is not valid text: "_s + program);
    QString quoted = u"\""_s;
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw base::FormatError(u"the program path contains a control character: "_s + program);
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
            // The command line's backslash, itself escaped for the string value.
            quoted += u"\\\\"_s;
            quoted += c;
            break;
        case '\\':
            quoted += u"\\\\\\\\"_s;
            break;
        case '%':
            quoted += u"%%"_s;
            break;
        default:
            quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

std::vector<UrlHandlerFile> urlHandlerFiles(const QString& program)
{
    const QString exec = desktopExecArgument(program);
    const QString mime = QString::fromLatin1(kSessionMimeType);
    const QString mimeXml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            u"<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                            u"  <mime-type type=\""_s
                            + mime
                            + u"\">\n"
                              u"    <comment>Varnoquin session file</comment>\n"
                              u"    <glob pattern=\"*"_s
                            + QString::fromLatin1(kSessionFileExtension)
                            + u"\"/>\n"
                              u"  </mime-type>\n"
                              u"</mime-info>\n"_s;
    return {
        {u"mime/packages/varnoquin-session.xml"_s, mimeXml.toUtf8()},
        {u"applications/varnoquin.desktop"_s,
         desktopEntry(u"Varnoquin exam link"_s, exec + u" %u"_s,
                      u"x-scheme-handler/"_s + QString::fromLatin1(kUrlScheme) + u";"_s)
             .toUtf8()},
        {u"applications/varnoquin-session.desktop"_s,
         desktopEntry(u"Varnoquin session file"_s, exec + u" %f"_s, mime + u";"_s).toUtf8()},
    };
}

QString userDataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + u"/.local/share"_s;
}

bool registerUrlHandlers(const QString& program, const QString& dataHome)
{
    bool mimeChanged = false;
    bool entriesChanged = false;
    bool failed = false;
    try {
        const QDir home(dataHome);
        for (const UrlHandlerFile& file : urlHandlerFiles(program)) {
            const QString target = home.filePath(file.path);
            if (currentContent(target) == file.content)
                continue;
            // Desktop entries and MIME types are read by the desktop's own services.
            writeBytesAtomic(target, file.content, FileAccess::Shared);
            (file.path.startsWith(u"mime/"_s) ? mimeChanged : entriesChanged) = true;
        }
    } catch (const std::exception& error) {
        base::logDiagnostic(u"URL registration failed: "_s + base::errorMessage(error));
        failed = true;
    }
    // What was written is refreshed also after a failure: the next start finds
    // those files unchanged and would not refresh them again.
    if (mimeChanged)
        refreshCache(u"update-mime-database"_s, QDir(dataHome).filePath(u"mime"_s));
    if (entriesChanged)
        refreshCache(u"update-desktop-database"_s, QDir(dataHome).filePath(u"applications"_s));
    return !failed && (mimeChanged || entriesChanged);
}

bool registerUrlHandlers()
{
    try {
        return registerUrlHandlers(platform::runningProgramFile(), userDataHome());
    } catch (const std::exception& error) {
        base::logDiagnostic(u"URL registration failed: "_s + base::errorMessage(error));
        return false;
    }
}

}  // namespace core
