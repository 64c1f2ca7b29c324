#include "monitor/process_probe.h"

#include "monitor/desktop_probe.h"
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

using namespace monitor;
using testsupport::DesktopCall;
using testsupport::ScriptedDesktop;
using testsupport::ScriptedProcess;
using testsupport::ScriptedVersionFile;

namespace {

std::vector<std::uint8_t> translations(std::initializer_list<std::uint16_t> values)
{
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::size_t at = 0;
    for (const std::uint16_t value : values) {
        bytes[at++] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[at++] = static_cast<std::uint8_t>(value >> 8);
    }
    return bytes;
}

platform::VersionValue originalName(const char* translation, const char16_t* name)
{
    return platform::versionText(u"\\StringFileInfo\\" + QString::fromLatin1(translation).toStdU16String()
                                     + u"\\OriginalFilename",
                                 name);
}

platform::VersionValue translationBlock(std::vector<std::uint8_t> bytes)
{
    return platform::versionBinary(u"\\VarFileInfo\\Translation", std::move(bytes));
}

std::optional<QString> versionNameOf(ScriptedVersionFile file)
{
    ScriptedDesktop desktop;
    desktop.versionFiles[QStringLiteral("C:\\app.exe")] = std::move(file);
    return readVersionFileName(desktop, QStringLiteral("C:\\app.exe"));
}

}  // namespace

TEST(ProcessProbe, ReadVersionFileNameFollowsTranslationsAndCleansTheName)
{
    const struct {
        const char* label;
        ScriptedVersionFile file;
        std::optional<QString> name;
    } cases[] = {
        {"listed translation first",
         {{translationBlock(translations({0x0407, 0x04b0})), originalName("040704b0", u"Discord.EXE"),
           originalName("040904b0", u"other.exe")}},
         QStringLiteral("discord.exe")},
        {"standard translation without a block", {{originalName("000004b0", u" notepad.exe.mui ")}},
         QStringLiteral("notepad.exe")},
        {"3-byte block gives no pairs",
         {{translationBlock({0x07, 0x04, 0xb0}), originalName("040704b0", u"x.exe")}}, std::nullopt},
        {"2-byte block gives no pairs", {{translationBlock({0x07, 0x04}), originalName("040704b0", u"x.exe")}},
         std::nullopt},
        {"nine pairs become eight",
         {{translationBlock(translations({1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9})),
           originalName("00090009", u"ninth.exe"), originalName("00080008", u"eighth.exe")}},
         QStringLiteral("eighth.exe")},
        {"empty after trim goes on", {{originalName("040904b0", u"  .mui"), originalName("040904e4", u"next.exe")}},
         QStringLiteral("next.exe")},
        {"empty value goes on", {{originalName("040904b0", u""), originalName("000004b0", u"last.exe")}},
         QStringLiteral("last.exe")},
        {"translation without a name falls back to the standard ones",
         {{translationBlock(translations({0x0419, 0x04e3})), originalName("040904e4", u"std.exe")}},
         QStringLiteral("std.exe")},
        {"no resource", {{}, 0}, std::nullopt},
        {"larger than 1 MiB", {{originalName("040904b0", u"big.exe")}, 1'048'577}, std::nullopt},
        {"exactly 1 MiB is read", {{originalName("040904b0", u"big.exe")}, 1'048'576}, QStringLiteral("big.exe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(versionNameOf(c.file), c.name);
    }
}

TEST(ProcessProbe, VersionReadFailuresGiveNone)
{
    for (const DesktopCall call : {DesktopCall::FileVersionInfoSize, DesktopCall::FileVersionInfo}) {
        ScriptedDesktop desktop;
        desktop.versionFiles[QStringLiteral("C:\\a.exe")] = {{originalName("040904b0", u"a.exe")}};
        desktop.failCall(call);
        EXPECT_EQ(readVersionFileName(desktop, QStringLiteral("C:\\a.exe")), std::nullopt);
    }
}

TEST(ProcessProbe, PreferKnownProgramName)
{
    const struct {
        const char* image;
        std::optional<QString> version;
        const char* listed;
    } cases[] = {
        {"renamed.exe", QStringLiteral("discord.exe"), "discord.exe"},
        {"renamed.exe", std::nullopt, "renamed.exe"},
        {"renamed.exe", QStringLiteral("notepad"), "renamed.exe"},      // no ".exe"
        {"renamed.exe", QStringLiteral("unknown.exe"), "renamed.exe"},  // not catalogued
        {"zoom.exe", QStringLiteral("discord.exe"), "zoom.exe"},        // both catalogued
        {"discord.exe", QStringLiteral("discord.exe"), "discord.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferKnownProgramName(QString::fromUtf8(c.image), c.version), QString::fromUtf8(c.listed)) << c.image;
}

TEST(ProcessProbe, ListsProcessesWithPathsAndCachesLookups)
{
    ScriptedDesktop desktop;
    desktop.processes = {
        {0, 0, QStringLiteral("[System Process]"), QStringLiteral("C:\\never")},
        {4, 0, QStringLiteral("System"), std::nullopt},
        {100, 4, QStringLiteral("Renamed.EXE"), QStringLiteral("C:\\tools\\renamed.exe")},
        {200, 100, QStringLiteral("notepad.exe"), QStringLiteral("C:\\Windows\\notepad.exe")},
    };
    desktop.versionFiles[QStringLiteral("C:\\tools\\renamed.exe")] = {{originalName("040904b0", u"Discord.exe")}};

    DesktopProbe probe(desktop);
    const std::vector<ProcessInfo> first = enumerateProcesses(probe);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], (ProcessInfo{0, 0, QStringLiteral("[system process]"), std::nullopt}));
    EXPECT_EQ(first[1], (ProcessInfo{4, 0, QStringLiteral("system"), std::nullopt}));
    EXPECT_EQ(first[2], (ProcessInfo{100, 4, QStringLiteral("discord.exe"), QStringLiteral("C:\\tools\\renamed.exe")}));
    EXPECT_EQ(first[3].name, QStringLiteral("notepad.exe"));
    EXPECT_EQ(desktop.callCount(DesktopCall::OpenProcess), 3);  // never for pid 0
    EXPECT_EQ(desktop.callCount(DesktopCall::FileVersionInfoSize), 2);
    EXPECT_EQ(desktop.openHandles(), 0);

    desktop.clearLog();
    EXPECT_EQ(enumerateProcesses(probe), first);
    EXPECT_EQ(desktop.callCount(DesktopCall::OpenProcess), 0);  // failed lookups are cached too
    EXPECT_EQ(desktop.callCount(DesktopCall::FileVersionInfoSize), 0);
}

TEST(ProcessProbe, ReadsThePathAgainWhenAProcessChangesItsProgram)
{
    ScriptedDesktop desktop;
    desktop.processes = {{300, 1, QStringLiteral("sh"), QStringLiteral("/usr/bin/dash")}};
    DesktopProbe probe(desktop);
    EXPECT_EQ(enumerateProcesses(probe)[0].path, QStringLiteral("/usr/bin/dash"));

    desktop.processes = {{300, 1, QStringLiteral("firefox-esr"), QStringLiteral("/usr/lib/firefox-esr/firefox-esr")}};
    EXPECT_EQ(enumerateProcesses(probe)[0].path, QStringLiteral("/usr/lib/firefox-esr/firefox-esr"));
    EXPECT_EQ(desktop.callCount(DesktopCall::OpenProcess), 2);
}

TEST(ProcessProbe, ClearsTheVersionCacheBeyond4000Entries)
{
    ScriptedDesktop desktop;
    desktop.processes = {{7, 1, QStringLiteral("a.exe"), QStringLiteral("C:\\a.exe")}};
    DesktopProbe probe(desktop);
    for (int i = 0; i < 4000; ++i)
        probe.versionNameCache().insert(QStringLiteral("C:\\filler%1").arg(i), std::nullopt);
    enumerateProcesses(probe);
    EXPECT_EQ(probe.versionNameCache().size(), 4001);  // 4000 held: not beyond yet

    desktop.processes.push_back({8, 1, QStringLiteral("b.exe"), QStringLiteral("C:\\b.exe")});
    enumerateProcesses(probe);
    // Cleared before the first lookup of the walk: only the two live paths remain.
    EXPECT_EQ(probe.versionNameCache().size(), 2);
    EXPECT_FALSE(probe.versionNameCache().contains(QStringLiteral("C:\\filler0")));
}

TEST(ProcessProbe, FailuresGiveEmptyListsAndMissingPaths)
{
    ScriptedDesktop desktop;
    desktop.processes = {{10, 1, QStringLiteral("a.exe"), QStringLiteral("C:\\a.exe")}};
    DesktopProbe probe(desktop);
    desktop.failCall(DesktopCall::CreateToolhelpSnapshot, std::nullopt, ScriptedDesktop::Times::Once);
    EXPECT_TRUE(enumerateProcesses(probe).empty());

    desktop.failCall(DesktopCall::QueryFullProcessImageName, QStringLiteral("10"), ScriptedDesktop::Times::Once);
    const std::vector<ProcessInfo> listed = enumerateProcesses(probe);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, std::nullopt);
    EXPECT_EQ(desktop.openHandles(), 0);
    EXPECT_EQ(processImagePath(desktop, 10), QStringLiteral("C:\\a.exe"));
    EXPECT_EQ(processImagePath(desktop, 11), std::nullopt);
}
