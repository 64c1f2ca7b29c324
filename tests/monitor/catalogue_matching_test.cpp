#include "monitor/catalogue_matching.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

const DetectionCatalogue& catalogue()
{
    static const DetectionCatalogue loaded = loadCatalogue();
    return loaded;
}

WindowInfo window(const char* process, const QString& title, std::optional<QString> url = std::nullopt)
{
    WindowInfo info;
    info.process = QString::fromUtf8(process);
    info.title = title;
    info.url = std::move(url);
    return info;
}

}  // namespace

TEST(CatalogueMatching, ContainsKeywordMatchesWholeWords)
{
    const struct {
        const char* text;
        const char* keyword;
        bool matches;
    } cases[] = {
        {"baa aa", "aa", true},          // the second occurrence has boundaries
        {"baaa", "aa", false},
        {"A poem", "poe", false},
        {"Poe - chat", "poe", true},
        {"ChatGPT", "chatgpt", true},    // case ignored, whole text
        {"(chatgpt)", "ChatGPT", true},
        {"chatgpt_2", "ChatGPT", false}, // underscore is a word character
        {"chatgpté", "chatgpt", true},   // accented letters are not
        {"在微信里聊天", "微信", true},
        {"Wolfram|Alpha results", "Wolfram|Alpha", true},
        {"xWolfram|Alpha", "Wolfram|Alpha", false},
        {"anything", "", false},
        {"Google 搜索结果", "Google 搜索", true},  // begins with a word character: needs a boundary before
        {"xGoogle 搜索", "Google 搜索", false},
        {"Character.AI - chat", "Character.AI", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
        EXPECT_EQ(containsKeyword(QString::fromUtf8(c.text), QString::fromUtf8(c.keyword)), c.matches);
    }
}

TEST(CatalogueMatching, NormalizeAddressGivesHostAndPath)
{
    const struct {
        const char* address;
        const char* host;
        const char* path;
    } cases[] = {
        {"HTTPS://WWW.Example.COM:443/Path?q#f", "example.com", "/Path"},
        {"wwwx.com", "wwwx.com", "/"},
        {"  example.com:8080  ", "example.com", "/"},
        {"example.com/a/b#frag/x", "example.com", "/a/b"},
        {"ftp://files.example.org/x?y=/z", "files.example.org", "/x"},
        {"", "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto [host, path] = normalizeAddress(QString::fromUtf8(c.address));
        EXPECT_EQ(host, QString::fromUtf8(c.host));
        EXPECT_EQ(path, QString::fromUtf8(c.path));
    }
}

TEST(CatalogueMatching, AddressEntriesMatchHostSubdomainsAndPathPrefixes)
{
    const struct {
        const char* address;
        const char* entry;
        bool matches;
    } cases[] = {
        {"https://example.com/x", "example.com", true},
        {"https://mail.example.com", "example.com", true},
        {"https://notexample.com", "example.com", false},
        {"https://huggingface.co/chat/abc", "huggingface.co/chat", true},
        {"https://huggingface.co/Chat", "huggingface.co/chat", false},
        {"https://huggingface.co/models", "huggingface.co/chat", false},
        {"https://www.baidu.com/s?wd=x", "baidu.com/s", true},
        {"https://www.baidu.com/settings", "baidu.com/s", true},  // a prefix, kept so on purpose
        {"https://Example.COM", "EXAMPLE.com", true},
        {"https://exa mple.com", "mple.com", false},
        {"https:///path", "path", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.entry);
        EXPECT_EQ(matchesAddressEntry(QString::fromUtf8(c.address), QString::fromUtf8(c.entry)), c.matches);
    }
}

TEST(CatalogueMatching, CategoryOfWindowPrefersProgramsThenAddressesThenTitles)
{
    const struct {
        WindowInfo window;
        const char* category;
        const char* reason;
    } cases[] = {
        {window("discord.exe", "ChatGPT notes"), "messaging", "discord.exe"},
        {window("notepad.exe", "ChatGPT answers"), "", ""},
        {window("chrome.exe", "Discord | #general"), "messaging", "Discord"},
        {window("chrome.exe", "ChatGPT", QStringLiteral("https://www.google.com/search?q=x")), "search",
         "google.com/search"},
        {window("firefox.exe", "New Tab", QStringLiteral("https://chat.deepseek.com/a")), "ai_assistant",
         "chat.deepseek.com"},
        {window("msedge.exe", "Quizlet flashcards", QStringLiteral("https://example.org/")), "homework_help",
         "Quizlet"},
        {window("chrome.exe", "Canvas - Quiz 3", QStringLiteral("https://school.instructure.com/")), "", ""},
        {window("obs64.exe", ""), "recorder", "obs64.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.process.toStdString() + " / " + c.window.title.toStdString());
        const std::optional<CategoryMatch> match = categoryOfWindow(catalogue(), c.window);
        EXPECT_EQ(match ? match->name() : QString(), QString::fromUtf8(c.category));
        EXPECT_EQ(match ? match->reason : QString(), QString::fromUtf8(c.reason));
    }
    EXPECT_EQ(categoryOfProgram(catalogue(), QStringLiteral("teamviewer.exe"))->name(), QStringLiteral("remote_control"));
    EXPECT_FALSE(categoryOfProgram(catalogue(), QStringLiteral("TeamViewer.exe")));
}

TEST(CatalogueMatching, RecognisesExamPagesAndExamPrograms)
{
    const struct {
        WindowInfo window;
        QStringList extra;
        bool exam;
    } cases[] = {
        {window("safeexambrowser.exe", ""), {}, true},
        {window("notepad.exe", "Moodle quiz"), {}, false},
        {window("chrome.exe", "Quiz", QStringLiteral("https://moodle.uni.example/")), {}, true},  // bare fragment
        {window("chrome.exe", "Quiz", QStringLiteral("https://elearn.example.edu/MOD/QUIZ/attempt.php")), {}, true},
        {window("chrome.exe", "Quiz", QStringLiteral("https://docs.google.com/forms/d/1")), {}, true},
        {window("chrome.exe", "Quiz", QStringLiteral("https://docs.google.com/document/d/1")), {}, false},
        {window("chrome.exe", "Quiz", QStringLiteral("https://lms.example.edu/courses/123")), {}, true},
        {window("chrome.exe", "Quiz", QStringLiteral("https://lms.example.edu/courses/abc")), {}, false},
        {window("firefox.exe", "Gradescope | Homework 2"), {}, true},
        {window("firefox.exe", "Final exam - Acme portal"), {QStringLiteral("Acme")}, true},
        {window("firefox.exe", "Final exam - Acme portal"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.title.toStdString() + " " + c.window.url.value_or(QString()).toStdString());
        EXPECT_EQ(isExamPage(catalogue(), c.window, c.extra), c.exam);
    }
}

TEST(CatalogueMatching, ShellWindowsToolsAndReferenceTitles)
{
    EXPECT_TRUE(isShellWindow(catalogue(), window("searchhost.exe", "Search")));
    EXPECT_TRUE(isShellWindow(catalogue(), window("explorer.exe", "")));
    EXPECT_TRUE(isShellWindow(catalogue(), window("explorer.exe", "Task View")));
    EXPECT_FALSE(isShellWindow(catalogue(), window("explorer.exe", "task view")));
    EXPECT_FALSE(isShellWindow(catalogue(), window("explorer.exe", "Documents")));

    EXPECT_TRUE(isToolProgram(catalogue(), QStringLiteral("code.exe")));
    EXPECT_FALSE(isToolProgram(catalogue(), QStringLiteral("chrome.exe")));
    EXPECT_FALSE(isToolProgram(catalogue(), QStringLiteral("discord.exe")));

    const struct {
        const char* title;
        const char* word;
    } titles[] = {
        {"final_cheat-sheet.pdf - Reader", "cheat sheet"},
        {"lecture.notes.txt", "lecture notes"},
        {"Notes", "notes"},
        {"keynotes.txt", ""},
        {"期末复习资料.docx", "复习资料"},
    };
    for (const auto& t : titles) {
        SCOPED_TRACE(t.title);
        EXPECT_EQ(referenceTitleWord(catalogue(), QString::fromUtf8(t.title)).value_or(QString()),
                  QString::fromUtf8(t.word));
    }
}

TEST(CatalogueMatching, ModesAliasesAndFirmware)
{
    EXPECT_EQ(modeCategories(catalogue(), QStringLiteral("interview")).size(), 8);
    EXPECT_EQ(modeCategories(catalogue(), QStringLiteral("unknown")), catalogue().modes.value(QStringLiteral("exam")));
    const DetectionCatalogue bare = loadCatalogue(QByteArray(R"({"categories": {"a": {}, "b": {}}})"));
    EXPECT_EQ(modeCategories(bare, QStringLiteral("exam")), (QSet<QString>{"a", "b"}));

    EXPECT_EQ(allowedProgramSet(catalogue(), {QStringLiteral("CALC.EXE"), QStringLiteral("Notepad.exe")}),
              (QSet<QString>{"calc.exe", "calculatorapp.exe", "win32calc.exe", "notepad.exe"}));

    EXPECT_EQ(firmwareMatch(catalogue(), {QStringLiteral("Dell Inc."), QStringLiteral("innotek GmbH"),
                                          QStringLiteral("VMware, Inc.")}),
              QStringLiteral("innotek GmbH"));
    EXPECT_EQ(firmwareMatch(catalogue(), {QStringLiteral("QEMU Standard PC")}), QStringLiteral("QEMU Standard PC"));
    EXPECT_FALSE(firmwareMatch(catalogue(), {QStringLiteral("LENOVO")}));
    const DetectionCatalogue upper = loadCatalogue(QByteArray(R"({"categories": {}, "vmFirmware": ["KVM"]})"));
    EXPECT_EQ(firmwareMatch(upper, {QStringLiteral("kvm guest")}), QStringLiteral("kvm guest"));
}
