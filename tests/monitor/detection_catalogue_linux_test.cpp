#include "monitor/process_probe.h"
#include "platform/linux/program_names.h"

#include <gtest/gtest.h>

TEST(DetectionCatalogue, LinuxProgramNamesMapToKnownNames)
{
    const auto& table = platform::linuxProgramNames();
    EXPECT_GT(table.size(), 40);
    for (auto it = table.begin(); it != table.end(); ++it) {
        EXPECT_EQ(it.key(), it.key().toLower());
        EXPECT_TRUE(monitor::knownProgramNames().contains(it.value())) << it.value().toStdString();
    }
    EXPECT_EQ(table.value(QStringLiteral("firefox-esr")), QStringLiteral("firefox.exe"));
    EXPECT_EQ(table.value(QStringLiteral("google-chrome")), QStringLiteral("chrome.exe"));
}
