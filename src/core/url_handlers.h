#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace core {

// The exam-link scheme ("varnoquin://join/...") and the session file's type.
inline constexpr char kUrlScheme[] = "varnoquin";
inline constexpr char kSessionFileExtension[] = ".varnoquin-session";
inline constexpr char kSessionMimeType[] = "application/x-varnoquin-session";

// One file of the registration, its path relative to the user's data folder.
struct UrlHandlerFile {
    QString path;
    QByteArray content;
};

// The program path as one argument of a desktop entry's Exec line: always in
// double quotes, with '"', '`', '$' and '\' escaped for the command line,
// every backslash escaped once more for the entry's string value, and '%'
// doubled so that it is no field code. (Launchers built on GLib refuse an
// entry whose program path holds a '%'; none runs anything else.) Throws base::FormatError for a path that an
// Exec line can't carry (empty, control characters, not valid Unicode).
QString desktopExecArgument(const QString& program);

// The files that hand an exam link or a session file to `program` as its
// first argument, in order: the session file's MIME type
// ("mime/packages/varnoquin-session.xml"), the scheme's desktop entry
// ("applications/varnoquin.desktop") and the session file's desktop entry
// ("applications/varnoquin-session.desktop"). Throws as desktopExecArgument.
std::vector<UrlHandlerFile> urlHandlerFiles(const QString& program);

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
QString userDataHome();

// Registers the scheme and the session-file type for the current user, pointing
// at the running program. Writes only the files whose content differs, then
// refreshes the user's desktop and MIME caches with update-desktop-database and
// update-mime-database when they are installed. True when it changed anything.
// Never fails: a failure gives false after a diagnostic line, and the files
// after the failing one are left for the next start.
bool registerUrlHandlers();
// The same for `program`, below `dataHome`.
bool registerUrlHandlers(const QString& program, const QString& dataHome);

}  // namespace core
