#include "monitor/snapshot_json.h"

#include "base/time_text.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace monitor;
using base::Json;

namespace {

std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

base::WallTime localTime(int year, int month, int day, int hour, int minute, int second, int micros)
{
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    return base::fromEpochMicroseconds(local.toMSecsSinceEpoch() * 1000 + micros);
}

SystemSnapshot sample()
{
    SystemSnapshot snapshot;
    snapshot.time = localTime(2026, 12, 26, 9, 15, 2, 123000);
    snapshot.monitors = 2;
    snapshot.inputDesktop = QStringLiteral("Default");
    WindowInfo window;
    window.pid = 10;
    window.process = QStringLiteral("chrome.exe");
    window.title = QStringLiteral("Tab");
    window.foreground = true;
    window.affinity = 17;
    window.width = 800;
    window.height = 600;
    snapshot.windows = {window};
    snapshot.processes = {{10, 1, QStringLiteral("chrome.exe"), QStringLiteral("C:\\chrome.exe")},
                          {11, 1, QStringLiteral("system"), std::nullopt}};
    return snapshot;
}

}  // namespace

TEST(SnapshotJson, WritesKeysInOrder)
{
    SystemSnapshot snapshot = sample();
    const Json json = snapshotToJson(snapshot);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"time", "monitors", "remoteSession", "windows", "processes"}));
    EXPECT_EQ(json["time"], "2026-12-26T09:15:02.123");
    EXPECT_EQ(base::compactJson(json["windows"][0]),
              R"({"pid":10,"process":"chrome.exe","title":"Tab","visible":true,"foreground":true,"affinity":17,)"
              R"("topmost":false,"layered":false,"size":[800,600]})");
    EXPECT_EQ(base::compactJson(json["processes"]),
              R"([{"pid":10,"ppid":1,"name":"chrome.exe","path":"C:\\chrome.exe"},{"pid":11,"ppid":1,"name":"system"}])");

    snapshot.windows[0].url = QStringLiteral("https://example.com/");
    EXPECT_EQ(keysOf(windowToJson(snapshot.windows[0])).back(), "url");
}

TEST(SnapshotJson, InputDesktopOnlyWhenNotDefault)
{
    SystemSnapshot snapshot = sample();
    snapshot.inputDesktop = std::nullopt;
    Json json = snapshotToJson(snapshot);
    EXPECT_EQ(keysOf(json)[3], "inputDesktop");
    EXPECT_TRUE(json["inputDesktop"].is_null());
    snapshot.inputDesktop = QStringLiteral("Screen-saver");
    EXPECT_EQ(snapshotToJson(snapshot)["inputDesktop"], "Screen-saver");
}

TEST(SnapshotJson, ExtrasReplaceInPlaceAndSlimFormIgnoresThem)
{
    const SystemSnapshot snapshot = sample();
    ProcessExtras extras;
    extras[10] = Json::object({{"name", "renamed.exe"}, {"signed", false}});
    const Json full = snapshotToJson(snapshot, extras);
    EXPECT_EQ(base::compactJson(full["processes"][0]),
              R"({"pid":10,"ppid":1,"name":"renamed.exe","path":"C:\\chrome.exe","signed":false})");

    const Json slim = snapshotToJson(snapshot, extras, SnapshotForm::Slim);
    EXPECT_EQ(keysOf(slim).back(), "slim");
    EXPECT_EQ(slim["slim"], true);
    EXPECT_EQ(base::compactJson(slim["processes"]), R"([{"pid":10,"name":"chrome.exe"},{"pid":11,"name":"system"}])");
}

TEST(SnapshotJson, TimeCarriesMicrosecondsOnlyWhenNotZero)
{
    EXPECT_EQ(localTimeText(localTime(2026, 12, 26, 9, 15, 2, 123000)), QStringLiteral("2026-12-26T09:15:02.123"));
    EXPECT_EQ(localTimeText(localTime(2026, 12, 26, 9, 15, 2, 123456)), QStringLiteral("2026-12-26T09:15:02.123456"));
    EXPECT_EQ(localTimeText(localTime(2026, 1, 2, 3, 4, 5, 7)), QStringLiteral("2026-01-02T03:04:05.000007"));
}
