#include "host/command_line.h"

#include <gtest/gtest.h>

using host::Edition;
using host::StartMode;

namespace {

QList<QByteArray> commandLine(std::initializer_list<const char*> words)
{
    QList<QByteArray> list{"/opt/varnoquin/varnoquin"};
    for (const char* word : words)
        list.append(word);
    return list;
}

QString repeated(QChar unit, qsizetype count)
{
    return QString(count, unit);
}

}  // namespace

TEST(CommandLine, SelectsTheStartMode)
{
    const struct {
        QList<QByteArray> argv;
        StartMode mode;
    } cases[] = {
        {commandLine({}), StartMode::Normal},
        {commandLine({"--watchdog", "4242", "/run/marker"}), StartMode::Watchdog},
        {commandLine({"--watchdog", "4242", "/run/marker", "extra"}), StartMode::Watchdog},
        {commandLine({"--watchdog", "4242"}), StartMode::Normal},  // too few: an open argument
        {commandLine({"--self-check"}), StartMode::SelfCheck},
        {commandLine({"--self-check", "more"}), StartMode::SelfCheck},
        {commandLine({"link", "--self-check"}), StartMode::Normal},
        {commandLine({"--Self-Check"}), StartMode::Normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        EXPECT_EQ(host::parseCommandLine(c.argv).mode, c.mode);
    }
}

TEST(CommandLine, ReadsTheWatchdogsProcessIdAndPassesArgumentsOn)
{
    const auto watchdog = host::parseCommandLine(commandLine({"--watchdog", "123abc", "/run/x"}));
    EXPECT_EQ(watchdog.watchdogPid, 123u);
    EXPECT_EQ(watchdog.watchdogMarkerDir, "/run/x");

    const struct {
        const char* text;
        std::uint32_t pid;
    } pids[] = {{"", 0}, {"abc", 0}, {"-5", 0}, {"007", 7}, {"4294967295", 4294967295u}, {"99999999999", 4294967295u}};
    for (const auto& c : pids) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host::leadingProcessId(c.text), c.pid);
    }

    const auto normal = host::parseCommandLine(commandLine({"varnoquin://join/abc", "", "\xff"}));
    EXPECT_EQ(normal.arguments, (QList<QByteArray>{"varnoquin://join/abc", "", ""}));
}

TEST(CommandLine, EditionComesFromTheProgramPathCaseSensitively)
{
    EXPECT_EQ(host::editionOfProgramPath("/opt/Varnoquin Examiner/varnoquin"), Edition::Examiner);
    EXPECT_EQ(host::editionOfProgramPath("/home/u/ExaminerTools/bin/varnoquin"), Edition::Examiner);
    EXPECT_EQ(host::editionOfProgramPath("/opt/examiner/varnoquin"), Edition::Candidate);
    EXPECT_EQ(host::editionOfProgramPath("/opt/EXAMINER/varnoquin"), Edition::Candidate);
    EXPECT_EQ(host::editionOfProgramPath("/opt/varnoquin/varnoquin"), Edition::Candidate);

    EXPECT_EQ(host::windowTitle(Edition::Candidate, false), "Varnoquin");
    EXPECT_EQ(host::windowTitle(Edition::Examiner, false), "Varnoquin Examiner");
    EXPECT_EQ(host::windowTitle(Edition::Examiner, true), "Varnoquin Self Check");
    EXPECT_NE(host::instanceName(Edition::Candidate), host::instanceName(Edition::Examiner));
}

TEST(CommandLine, ConvertsTextToUtf8WithinTheLimit)
{
    const QChar high(0xD83D);
    const QChar low(0xDE00);  // with `high`: U+1F600
    const QString pair = QString(high) + low;
    const struct {
        const char* why;
        QString text;
        QByteArray expected;
    } cases[] = {
        {"empty", QString(), QByteArray()},
        {"plain", QStringLiteral("C:/exams/a.varnoquin-session"), "C:/exams/a.varnoquin-session"},
        {"pair", QStringLiteral("a") + pair, QByteArray("a\xf0\x9f\x98\x80")},
        {"unpaired high", QStringLiteral("a") + high + QStringLiteral("b"), QByteArray()},
        {"unpaired low", QString(low) + QStringLiteral("b"), QByteArray()},
        {"high at the end", QStringLiteral("ab") + high, QByteArray()},
        {"exactly the limit", repeated('x', 32767), QByteArray(32767, 'x')},
        {"one over the limit", repeated('x', 32768), QByteArray(32767, 'x')},
        // The limit falls between the halves: the pair goes, not the whole text.
        {"pair across the limit", repeated('x', 32766) + pair + QStringLiteral("tail"), QByteArray(32766, 'x')},
        {"pair before the limit", repeated('x', 32765) + pair + QStringLiteral("tail"),
         QByteArray(32765, 'x') + "\xf0\x9f\x98\x80"},
        {"unpaired surrogate beyond the limit is cut away", repeated('x', 32767) + high, QByteArray(32767, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(host::utf16ToUtf8(c.text), c.expected);
    }
    EXPECT_EQ(host::utf8ToUtf16("\xe8\x80\x83"), QString(QChar(0x8003)));
    EXPECT_EQ(host::utf8ToUtf16("a\xff"), QStringLiteral("a") + QChar(0xFFFD));
}
