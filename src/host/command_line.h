#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace host {

// The program serves two editions; which one this copy is comes from where it is installed.
enum class Edition { Candidate, Examiner };

enum class StartMode {
    Normal,     // the main window, or a hand-over to the running instance of the edition
    SelfCheck,  // a hidden window of its own beside any running instance
    Watchdog,   // watches another instance's process
};

struct StartOptions {
    StartMode mode = StartMode::Normal;
    std::uint32_t watchdogPid = 0;  // Watchdog only
    QByteArray watchdogMarkerDir;   // Watchdog only, as given
    // The arguments after the program path, each as UTF-8 text (see argumentText()).
    QList<QByteArray> arguments;
};

// `argv` is the whole command line, the program path first.
StartOptions parseCommandLine(const QList<QByteArray>& argv);

// The examiner edition when the program's path contains "Examiner" (case-sensitive).
Edition editionOfProgramPath(const QString& programPath);

QString windowTitle(Edition edition, bool selfCheck);

// The per-user name under which one instance of the edition runs.
QString instanceName(Edition edition);

// The longest text, in UTF-16 code units, taken from the command line or a hand-over.
inline constexpr qsizetype kMaxTextUnits = 32767;

// UTF-8 of at most kMaxTextUnits UTF-16 units of `text`; a surrogate pair that would straddle
// the limit is left out whole. Text with an unpaired surrogate gives the empty string.
QByteArray utf16ToUtf8(QStringView text);

// UTF-8 to text; invalid sequences become U+FFFD.
QString utf8ToUtf16(const QByteArray& utf8);

// A raw command-line argument as the application receives it: decoded as UTF-8 and passed
// through utf16ToUtf8(); bytes that are not UTF-8 give the empty string.
QByteArray argumentText(const QByteArray& raw);

// The leading decimal digits of `text` as a process id; none gives 0, too many gives the
// largest 32-bit value.
std::uint32_t leadingProcessId(const QByteArray& text);

}  // namespace host
