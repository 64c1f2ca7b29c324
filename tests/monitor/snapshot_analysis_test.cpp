#include "monitor/snapshot_analysis.h"

#include "base/json.h"
#include "monitor/desktop_probe.h"
#include "support/manual_loop.h"
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;
using session::MonitorEventRecord;
using session::Severity;

namespace {

constexpr std::uint32_t kOwnPid = 4242;

const DetectionCatalogue& catalogue()
{
    static const DetectionCatalogue loaded = loadCatalogue();
    return loaded;
}

session::SessionDescriptor descriptor(const char* mode = "exam")
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("exam-1");
    d.title = QStringLiteral("Final Exam Chemistry");
    d.mode = QString::fromLatin1(mode);
    return d;
}

// One window of a hand-built snapshot.
WindowInfo window(platform::WindowHandle handle, const char* process, const char* title, bool foreground = false)
{
    WindowInfo w;
    w.handle = handle;
    w.pid = static_cast<std::uint32_t>(handle) * 10;
    w.process = QString::fromLatin1(process);
    w.title = QString::fromUtf8(title);
    w.foreground = foreground;
    return w;
}

ProcessInfo process(std::uint32_t pid, const char* name, std::optional<QString> path = std::nullopt)
{
    return ProcessInfo{pid, 1, QString::fromLatin1(name), std::move(path)};
}

// A desktop reading `seconds` after the session began, on the default desktop.
SystemSnapshot snapshotAt(int seconds, std::vector<WindowInfo> windows, std::vector<ProcessInfo> processes = {})
{
    SystemSnapshot s;
    s.time = base::WallTime(std::chrono::seconds(1'798'000'000 + seconds));
    s.monotonic = base::MonotonicTime(std::chrono::seconds(1000 + seconds));
    s.windows = std::move(windows);
    s.processes = std::move(processes);
    s.monitors = 1;
    s.inputDesktop = QStringLiteral("Default");
    return s;
}

// "kind severity [capture] {data}": everything an event carries but its time.
std::string describe(const MonitorEventRecord& event)
{
    std::string text = event.kind.toStdString() + ' ' + session::severityName(event.severity).toStdString();
    if (event.wantsCapture)
        text += " capture";
    return text + ' ' + base::compactJson(event.data);
}

std::vector<std::string> describe(const std::vector<MonitorEventRecord>& events)
{
    std::vector<std::string> texts;
    for (const MonitorEventRecord& event : events)
        texts.push_back(describe(event));
    return texts;
}

using Texts = std::vector<std::string>;

class SnapshotAnalysisTest : public testing::Test {
protected:
    SnapshotAnalyzer analyzer{descriptor(), catalogue(), kOwnPid};

    Texts analyze(const SystemSnapshot& snapshot) { return describe(analyzer.analyzeSnapshot(snapshot)); }
};

}  // namespace

TEST_F(SnapshotAnalysisTest, FirstSnapshotReportsTheStartingState)
{
    SystemSnapshot first = snapshotAt(0,
                                      {window(1, "notepad.exe", "Untitled"), window(2, "discord.exe", "Friends", true),
                                       window(3, "overlay.exe", "Hidden tool"),
                                       window(4, "chrome.exe", "ChatGPT - Google Chrome")},
                                      {process(10, "notepad.exe"), process(20, "discord.exe", QStringLiteral("C:\\d.exe")),
                                       process(30, "calc.exe")});
    first.windows[2].affinity = 17;
    first.windows[2].topmost = true;
    first.monitors = 2;
    first.remoteSession = true;
    first.inputDesktop = std::nullopt;

    const std::vector<MonitorEventRecord> events = analyzer.analyzeSnapshot(first);
    EXPECT_EQ(describe(events),
              (Texts{
                  R"(input_desktop context {"desktop":"secure"})",
                  R"(monitors_at_start context {"count":2})",
                  R"(remote_session flag capture {})",
                  R"(flagged_app_running context {"category":"messaging","process":"discord.exe","path":"C:\\d.exe"})",
                  R"(flagged_app flag capture {"category":"messaging","reason":"discord.exe","process":"discord.exe","title":"Friends","foreground":true,"atStart":true})",
                  R"(hidden_window flag capture {"process":"overlay.exe","title":"Hidden tool","affinity":17,"topmost":true})",
                  R"(flagged_app flag capture {"category":"ai_assistant","reason":"ChatGPT","process":"chrome.exe","title":"ChatGPT - Google Chrome","foreground":false,"atStart":true})",
              }));
    for (const MonitorEventRecord& event : events)
        EXPECT_EQ(event.t, first.time);

    // The same desktop a second later: nothing new, and the hidden window is not told again.
    SystemSnapshot second = first;
    second.time += 1s;
    second.monotonic += 1s;
    EXPECT_EQ(analyze(second), Texts{});
}

TEST_F(SnapshotAnalysisTest, FlaggedWindowInFrontIsReportedAgainOnlyAfterAMinute)
{
    const WindowInfo editor = window(1, "notepad.exe", "Untitled");
    const WindowInfo chat = window(2, "discord.exe", "Friends");
    const auto scene = [&](int seconds, bool chatInFront) {
        WindowInfo a = editor, b = chat;
        a.foreground = !chatInFront;
        b.foreground = chatInFront;
        return snapshotAt(seconds, {a, b});
    };
    const std::string focusChat = R"(focus_change context capture {"process":"discord.exe","title":"Friends","examPage":false,"outsideAllowed":true})";
    const std::string flagChat = R"(flagged_app flag capture {"category":"messaging","reason":"discord.exe","process":"discord.exe","title":"Friends","foreground":true})";
    const std::string focusEditor = R"(focus_change context capture {"process":"notepad.exe","title":"Untitled","examPage":false,"outsideAllowed":true})";

    analyze(snapshotAt(0, {editor}));
    EXPECT_EQ(analyze(scene(1, true)), (Texts{focusChat, flagChat}));   // new and in front
    EXPECT_EQ(analyze(scene(2, true)), Texts{});                        // stays in front
    EXPECT_EQ(analyze(scene(30, false)), Texts{focusEditor});
    EXPECT_EQ(analyze(scene(40, true)), Texts{focusChat});              // back after 39 s: not again
    EXPECT_EQ(analyze(scene(50, false)), Texts{focusEditor});
    EXPECT_EQ(analyze(scene(61, true)), (Texts{focusChat, flagChat}));  // 60 s after the last report
}

TEST_F(SnapshotAnalysisTest, FocusChangesOnHandleTitleOrAddress)
{
    WindowInfo browser = window(1, "chrome.exe", "Lab report", true);
    browser.url = QStringLiteral("https://docs.example.org/a");
    analyze(snapshotAt(0, {browser}));

    WindowInfo retitled = browser;
    retitled.title = QStringLiteral("Lab report 2");
    EXPECT_EQ(analyze(snapshotAt(1, {retitled})),
              Texts{R"(focus_change context capture {"process":"chrome.exe","title":"Lab report 2","examPage":false,"url":"https://docs.example.org/a","outsideAllowed":true})"});

    WindowInfo moved = retitled;
    moved.url = QStringLiteral("https://docs.example.org/b");
    EXPECT_EQ(analyze(snapshotAt(2, {moved})),
              Texts{R"(focus_change context capture {"process":"chrome.exe","title":"Lab report 2","examPage":false,"url":"https://docs.example.org/b","outsideAllowed":true})"});

    // The address not read this time is no change.
    WindowInfo unread = moved;
    unread.url.reset();
    EXPECT_EQ(analyze(snapshotAt(3, {unread})), Texts{});
}

TEST_F(SnapshotAnalysisTest, NoWindowInFrontIsNoFocusChangeButTheNextWindowIs)
{
    // While the application's own window has the focus the probe lists no foreground window.
    analyze(snapshotAt(0, {window(1, "notepad.exe", "Untitled", true)}));
    EXPECT_EQ(analyze(snapshotAt(1, {window(1, "notepad.exe", "Untitled")})), Texts{});
    EXPECT_EQ(analyze(snapshotAt(2, {window(1, "notepad.exe", "Untitled", true)})),
              Texts{R"(focus_change context capture {"process":"notepad.exe","title":"Untitled","examPage":false,"outsideAllowed":true})"});

    // An own window in front (as a hand-built snapshot may list it) is marked and not outside.
    WindowInfo own = window(2, "varnoquin.exe", "Varnoquin", true);
    own.pid = kOwnPid;
    EXPECT_EQ(analyze(snapshotAt(3, {own, window(1, "notepad.exe", "Untitled")})),
              Texts{R"(focus_change context {"process":"varnoquin.exe","title":"Varnoquin","examPage":false,"self":true})"});
}

TEST(SnapshotAnalysis, MeetingProgramDependsOnTheMode)
{
    const struct {
        const char* mode;
        Texts events;
    } cases[] = {
        {"interview",
         {R"(focus_change context {"process":"zoom.exe","title":"Zoom Meeting","examPage":false,"outsideAllowed":true,"category":"meeting","notFlaggedInMode":true})"}},
        {"exam",
         {R"(focus_change context capture {"process":"zoom.exe","title":"Zoom Meeting","examPage":false,"outsideAllowed":true})",
          R"(flagged_app flag capture {"category":"meeting","reason":"zoom.exe","process":"zoom.exe","title":"Zoom Meeting","foreground":true})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SnapshotAnalyzer analyzer(descriptor(c.mode), catalogue(), kOwnPid);
        analyzer.analyzeSnapshot(snapshotAt(0, {}));
        EXPECT_EQ(describe(analyzer.analyzeSnapshot(snapshotAt(1, {window(1, "zoom.exe", "Zoom Meeting", true)}))),
                  c.events);
    }
}

TEST(SnapshotAnalysis, ReferenceFileInAToolProgramIsFlaggedInExamsOnce)
{
    const std::string focus = R"(focus_change context capture {"process":"winword.exe","title":"formula_sheet.docx - Word","examPage":false,"outsideAllowed":true})";
    const std::string reference = R"(flagged_app flag capture {"category":"reference_file","reason":"formula sheet","process":"winword.exe","title":"formula_sheet.docx - Word","foreground":true})";
    const struct {
        const char* mode;
        Texts events;
    } cases[] = {
        {"exam", {focus, reference}},
        {"interview", {focus}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SnapshotAnalyzer analyzer(descriptor(c.mode), catalogue(), kOwnPid);
        const WindowInfo word = window(1, "winword.exe", "formula_sheet.docx - Word", true);
        analyzer.analyzeSnapshot(snapshotAt(0, {window(2, "notepad.exe", "x", true)}));
        EXPECT_EQ(describe(analyzer.analyzeSnapshot(snapshotAt(1, {word}))), c.events);
        // Back in front 20 s later: the focus change only, the reference waits a minute.
        analyzer.analyzeSnapshot(snapshotAt(10, {window(2, "notepad.exe", "x", true)}));
        EXPECT_EQ(describe(analyzer.analyzeSnapshot(snapshotAt(21, {word}))), Texts{focus});
    }
}

TEST(SnapshotAnalysis, HiddenWindowsAreReportedOncePerWindow)
{
    WindowInfo lockdown = window(1, "safeexambrowser.exe", "Exam");
    lockdown.affinity = 1;
    WindowInfo allowed = window(2, "calc.exe", "Calculator");
    allowed.affinity = 17;
    WindowInfo overlay = window(3, "overlay.exe", "");
    overlay.affinity = 17;
    overlay.topmost = true;

    SnapshotAnalyzer withCalculator = [] {
        session::SessionDescriptor d = descriptor();
        d.allowedPrograms = {QStringLiteral("Calc.exe")};
        return SnapshotAnalyzer(d, catalogue(), kOwnPid);
    }();
    withCalculator.analyzeSnapshot(snapshotAt(0, {}));
    EXPECT_EQ(describe(withCalculator.analyzeSnapshot(snapshotAt(1, {lockdown, allowed, overlay}))),
              (Texts{R"(hidden_window context {"process":"safeexambrowser.exe","title":"Exam","affinity":1,"topmost":false,"examApp":true})",
                     R"(hidden_window flag capture {"process":"overlay.exe","title":"","affinity":17,"topmost":true})"}));
    EXPECT_EQ(describe(withCalculator.analyzeSnapshot(snapshotAt(2, {lockdown, allowed, overlay}))), Texts{});
    // Gone and back under the same handle: still told once.
    withCalculator.analyzeSnapshot(snapshotAt(3, {}));
    EXPECT_EQ(describe(withCalculator.analyzeSnapshot(snapshotAt(4, {overlay}))), Texts{});
}

TEST_F(SnapshotAnalysisTest, MonitorsIdleAndRemoteSession)
{
    SystemSnapshot s = snapshotAt(0, {});
    analyze(s);
    const struct {
        int monitors;
        std::uint32_t idleMs;
        bool remote;
        Texts events;
    } steps[] = {
        {2, 0, false, {R"(monitors_changed flag capture {"from":1,"to":2})"}},
        {1, 0, false, {R"(monitors_changed context {"from":2,"to":1})"}},
        {1, 300'000, false, {}},
        {1, 20, false, {R"(long_idle context {"seconds":300})"}},
        {1, 299'999, false, {}},
        {1, 10, false, {}},                      // 299,999 ms idle is not a long stretch
        {1, 400'000, false, {}},
        {1, 400'500, false, {}},                 // still idle
        {1, 0, false, {R"(long_idle context {"seconds":400})"}},
        {1, 0, true, {R"(remote_session flag capture {})"}},
        {1, 0, true, {}},
        {1, 0, false, {}},                       // its end is not reported
    };
    int second = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(++second);
        s = snapshotAt(second, {});
        s.monitors = step.monitors;
        s.idleMs = step.idleMs;
        s.remoteSession = step.remote;
        EXPECT_EQ(analyze(s), step.events);
    }
}

TEST_F(SnapshotAnalysisTest, InputDesktopChanges)
{
    analyze(snapshotAt(0, {}));
    const ProcessInfo lockdown = process(50, "lockdownbrowser.exe");
    const struct {
        int second;
        std::optional<const char*> desktop;
        bool examRunning;
        Texts events;
    } steps[] = {
        {1, std::nullopt, false, {R"(input_desktop context {"desktop":"secure"})"}},
        {5, "Winlogon", false, {R"(input_desktop context {"desktop":"Winlogon"})"}},
        {9, "Default", false, {R"(input_desktop context {"desktop":"Default","seconds":8})"}},
        {10, "Default", false, {}},
        {12, "Hacker", false, {R"(input_desktop flag {"desktop":"Hacker"})"}},
        {15, "Default", false, {R"(input_desktop context {"desktop":"Default","seconds":3})"}},
        {16, "Exam desktop", true, {R"(input_desktop context {"desktop":"Exam desktop","examApp":true})"}},
        {17, "Default", true, {R"(input_desktop context {"desktop":"Default","seconds":1})"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.second);
        SystemSnapshot s = snapshotAt(step.second, {});
        s.inputDesktop = step.desktop ? std::optional<QString>(QString::fromLatin1(*step.desktop)) : std::nullopt;
        if (step.examRunning)
            s.processes = {lockdown};
        EXPECT_EQ(analyze(s), step.events);
    }
}

TEST(SnapshotAnalysis, NewFlaggedProcessesButNotAllowedOnes)
{
    SnapshotAnalyzer analyzer(
        [] {
            session::SessionDescriptor d = descriptor();
            d.allowedPrograms = {QStringLiteral("telegram.exe")};
            return d;
        }(),
        catalogue(), kOwnPid);
    analyzer.analyzeSnapshot(snapshotAt(0, {}, {process(20, "discord.exe")}));
    const std::vector<MonitorEventRecord> events = analyzer.analyzeSnapshot(
        snapshotAt(1, {},
                   {process(20, "discord.exe"), process(21, "slack.exe", QStringLiteral("/opt/slack")),
                    process(22, "telegram.exe"), process(kOwnPid, "zoom.exe"), process(23, "notepad.exe")}));
    EXPECT_EQ(describe(events),
              Texts{R"(flagged_app_running context {"category":"messaging","process":"slack.exe","path":"/opt/slack"})"});
}

TEST_F(SnapshotAnalysisTest, ClipboardChangesAreClassified)
{
    const auto withClipboard = [](int second, std::uint32_t sequence, std::optional<const char*> owner,
                                  std::uint32_t idleMs) {
        SystemSnapshot s = snapshotAt(second, {window(1, "notepad.exe", "Untitled", true)});
        s.clipboardSequence = sequence;
        if (owner)
            s.clipboardOwner = QString::fromLatin1(*owner);
        s.idleMs = idleMs;
        return s;
    };
    analyze(withClipboard(0, 1, "notepad.exe", 0));
    const struct {
        std::uint32_t sequence;
        std::optional<const char*> owner;
        std::uint32_t idleMs;
        Texts events;
    } steps[] = {
        {1, "chrome.exe", 5000, {}},    // sequence unchanged
        {2, "notepad.exe", 5000, {}},   // the program in front
        {3, "chrome.exe", 1999, {}},    // the user was typing
        {4, std::nullopt, 5000, {}},    // owner unknown
        {5, "chrome.exe", 2000, {R"(clipboard_background context capture {"owner":"chrome.exe","foreground":"notepad.exe","idleMs":2000})"}},
        {6, "kdeconnectd.exe", 0, {R"(clipboard_external flag capture {"owner":"kdeconnectd.exe","foreground":"notepad.exe","idleMs":0})"}},
    };
    int second = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sequence);
        EXPECT_EQ(analyze(withClipboard(++second, step.sequence, step.owner, step.idleMs)), step.events);
    }

    // No window in front: the foreground is null.
    SystemSnapshot nobodyInFront = withClipboard(10, 7, "chrome.exe", 2000);
    nobodyInFront.windows.front().foreground = false;
    EXPECT_EQ(analyze(nobodyInFront),
              Texts{R"(clipboard_background context capture {"owner":"chrome.exe","foreground":null,"idleMs":2000})"});

    // A clipboard-sync program is external even when it is the one in front.
    SystemSnapshot synced = withClipboard(11, 8, "kdeconnectd.exe", 0);
    synced.windows = {window(5, "kdeconnectd.exe", "Phone", true)};
    const Texts events = analyze(synced);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              R"(clipboard_external flag capture {"owner":"kdeconnectd.exe","foreground":"kdeconnectd.exe","idleMs":0})");
}

TEST_F(SnapshotAnalysisTest, AddressesInEventsAreCutTo200Characters)
{
    analyze(snapshotAt(0, {}));
    WindowInfo browser = window(1, "chrome.exe", "ChatGPT", true);
    const QString address = QStringLiteral("https://chatgpt.com/") + QString(300, QLatin1Char('a'));
    browser.url = address;
    const std::vector<MonitorEventRecord> events = analyzer.analyzeSnapshot(snapshotAt(1, {browser}));
    ASSERT_EQ(events.size(), 2u);
    for (const MonitorEventRecord& event : events) {
        SCOPED_TRACE(event.kind.toStdString());
        EXPECT_EQ(base::jsonText(event.data["url"]), address.left(200));
    }
    EXPECT_EQ(base::jsonText(events[1].data["reason"]), QStringLiteral("chatgpt.com"));

    QString surrogates = QString(199, QLatin1Char('x')) + QString::fromUtf8("😀😀");
    EXPECT_EQ(cutEventAddress(surrogates), QString(199, QLatin1Char('x')));
}

TEST(SnapshotAnalysis, AllowedPagesComeFromTheKeywordsAndTheExamSite)
{
    session::SessionDescriptor d = descriptor();
    d.allowedTitleKeywords = {QStringLiteral("Periodic Table")};
    d.examUrl = QStringLiteral("https://WWW.Exams.Example.edu/chem/final/start.html?x=1");
    SnapshotAnalyzer analyzer(d, catalogue(), kOwnPid);
    EXPECT_EQ(analyzer.allowedPages(),
              (QStringList{QStringLiteral("Periodic Table"), QStringLiteral("exams.example.edu/chem/final/")}));
    EXPECT_EQ(analyzer.titleWords(), QStringList{QStringLiteral("Chemistry")});

    const auto browserAt = [](const char* title, std::optional<const char*> url) {
        WindowInfo w = window(1, "chrome.exe", title, true);
        if (url)
            w.url = QString::fromLatin1(*url);
        return w;
    };
    EXPECT_TRUE(analyzer.isAllowedWindow(browserAt("The periodic table", std::nullopt)));
    EXPECT_TRUE(analyzer.isAllowedWindow(browserAt("Question 3", "https://www.exams.example.edu/chem/final/q3")));
    EXPECT_FALSE(analyzer.isAllowedWindow(browserAt("Question 3", "https://exams.example.edu/chem/other/")));
    // Allowed windows are never flagged, even with a forbidden word in the title.
    EXPECT_FALSE(analyzer.flaggedCategoryOfWindow(browserAt("ChatGPT - Periodic Table", std::nullopt)));
    EXPECT_TRUE(analyzer.flaggedCategoryOfWindow(browserAt("ChatGPT", std::nullopt)));

    // The session title's words make the exam's own page an exam page.
    SnapshotAnalyzer fresh(d, catalogue(), kOwnPid);
    fresh.analyzeSnapshot(snapshotAt(0, {}));
    EXPECT_EQ(describe(fresh.analyzeSnapshot(snapshotAt(1, {browserAt("Chemistry - Chrome", std::nullopt)}))),
              Texts{R"(focus_change context {"process":"chrome.exe","title":"Chemistry - Chrome","examPage":true})"});
}

TEST(SnapshotAnalysis, ExamAddressPrefixAndTitleKeywords)
{
    const struct {
        std::optional<const char*> url;
        std::optional<const char*> prefix;
    } prefixes[] = {
        {"https://exam.example.com", "exam.example.com/"},
        {"https://exam.example.com/a/b", "exam.example.com/a/"},
        {"https://exam.example.com:8443/a/", "exam.example.com/a/"},
        {"exam.example.com/a", std::nullopt},   // not absolute
        {"file:///tmp/exam.html", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : prefixes) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        const auto url = c.url ? std::optional<QString>(QString::fromLatin1(*c.url)) : std::nullopt;
        const auto expected = c.prefix ? std::optional<QString>(QString::fromLatin1(*c.prefix)) : std::nullopt;
        EXPECT_EQ(examAddressPrefix(url), expected);
    }

    const struct {
        const char* title;
        QStringList words;
    } titles[] = {
        {"Final Exam: Organic Chemistry 2026", {QStringLiteral("Organic"), QStringLiteral("Chemistry"), QStringLiteral("2026")}},
        {"ONLINE Quiz with notes", {QStringLiteral("notes")}},
        {"期末考试 化学", {QStringLiteral("期末考试"), QStringLiteral("化学")}},
        {"abc 字 Mat", {}},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(sessionTitleKeywords(QString::fromUtf8(c.title)), c.words);
    }
}

TEST(SnapshotAnalysis, WithForegroundAddressChangesOnlyTheForegroundWindow)
{
    SystemSnapshot s = snapshotAt(0, {window(1, "chrome.exe", "a"), window(2, "chrome.exe", "b", true),
                                      window(3, "chrome.exe", "c", true)});
    const SystemSnapshot copy = withForegroundAddress(s, QStringLiteral("https://example.org/"));
    EXPECT_FALSE(copy.windows[0].url);
    EXPECT_EQ(copy.windows[1].url, QStringLiteral("https://example.org/"));
    EXPECT_FALSE(copy.windows[2].url);
    SystemSnapshot expected = s;
    expected.windows[1].url = QStringLiteral("https://example.org/");
    EXPECT_EQ(copy.windows, expected.windows);
    EXPECT_FALSE(withForegroundAddress(copy, std::nullopt).windows[1].url);
}

// The analysis over snapshots the probe takes of a scripted desktop.
TEST(SnapshotAnalysis, ScriptedDesktopSession)
{
    testsupport::ManualLoop loop;
    testsupport::ScriptedDesktop desktop;
    desktop.processes = {{10, 1, QStringLiteral("explorer.exe"), QStringLiteral("C:\\Windows\\explorer.exe")},
                         {20, 1, QStringLiteral("notepad.exe"), QStringLiteral("C:\\notepad.exe")}};
    testsupport::ScriptedWindow notes;
    notes.handle = 0x20;
    notes.pid = 20;
    notes.title = QStringLiteral("Untitled");
    desktop.windows = {notes};
    desktop.foreground = 0x20;
    DesktopProbe probe(desktop);
    SnapshotAnalyzer analyzer(descriptor(), catalogue(), probe.ownProcessId());

    EXPECT_EQ(describe(analyzer.analyzeSnapshot(takeSnapshot(probe))), Texts{});

    // Discord starts and comes to the front; a second screen is plugged in.
    loop.advance(1s);
    desktop.processes.push_back({30, 1, QStringLiteral("Discord.exe"), QStringLiteral("C:\\Discord\\Discord.exe")});
    testsupport::ScriptedWindow chat;
    chat.handle = 0x30;
    chat.pid = 30;
    chat.title = QStringLiteral("Discord");
    desktop.windows.insert(desktop.windows.begin(), chat);
    desktop.foreground = 0x30;
    desktop.metrics[platform::kMetricMonitors] = 2;
    const std::vector<MonitorEventRecord> events = analyzer.analyzeSnapshot(takeSnapshot(probe));
    EXPECT_EQ(describe(events),
              (Texts{
                  R"(focus_change context capture {"process":"discord.exe","title":"Discord","examPage":false,"outsideAllowed":true})",
                  R"(flagged_app flag capture {"category":"messaging","reason":"discord.exe","process":"discord.exe","title":"Discord","foreground":true})",
                  R"(monitors_changed flag capture {"from":1,"to":2})",
                  R"(flagged_app_running context {"category":"messaging","process":"discord.exe","path":"C:\\Discord\\Discord.exe"})",
              }));
}
