#include "platform/desktop_api.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/version_block.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::u16string originalFilenameOf(platform::DesktopApi& api, const char16_t* path)
{
    std::uint32_t handle = 7;
    const std::uint32_t size = api.fileVersionInfoSize(path, &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0)
        return u"(none)";
    std::vector<std::uint8_t> block(size);
    EXPECT_FALSE(api.fileVersionInfo(path, 0, size - 1, block.data()));  // too small
    EXPECT_TRUE(api.fileVersionInfo(path, 0, size, block.data()));
    const void* value = nullptr;
    std::uint32_t length = 0;
    EXPECT_FALSE(api.verQueryValue(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    if (!api.verQueryValue(block.data(), u"\\StringFileInfo\\040904B0\\OriginalFilename", &value, &length))
        return u"(no string)";
    std::u16string text(length, u'\0');
    std::memcpy(text.data(), value, length * sizeof(char16_t));
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    return text;
}

}  // namespace

TEST(LinuxDesktopApi, ServesCatalogueNamesAsTheVersionResource)
{
    qunsetenv("DISPLAY");
    const auto api = platform::createDesktopApi();
    EXPECT_EQ(originalFilenameOf(*api, u"/usr/lib/firefox-esr/firefox-esr"), u"firefox.exe");
    EXPECT_EQ(originalFilenameOf(*api, u"/opt/google/chrome/chrome"), u"chrome.exe");
    EXPECT_EQ(originalFilenameOf(*api, u"/tmp/Discord"), u"discord.exe");  // names compare in lower case
    EXPECT_EQ(originalFilenameOf(*api, u"/usr/bin/bash"), u"(none)");
}

TEST(LinuxDesktopApi, WithoutADisplayWindowCallsFailQuietly)
{
    qunsetenv("DISPLAY");
    const auto api = platform::createDesktopApi();
    EXPECT_EQ(api->foregroundWindow(), 0u);
    EXPECT_EQ(api->clipboardOwner(), 0u);
    EXPECT_EQ(api->systemMetrics(platform::kMetricMonitors), 0);
    EXPECT_EQ(api->openInputDesktop(0, false, platform::kDesktopReadObjects), 0);
    platform::LastInputInfo info;
    info.size = sizeof(info);
    EXPECT_FALSE(api->lastInputInfo(&info));
    EXPECT_EQ(api->currentProcessId(), static_cast<std::uint32_t>(QCoreApplication::applicationPid()));
}

TEST(VersionBlock, FindsValuesAndRejectsDamage)
{
    std::vector<std::uint8_t> block = platform::buildVersionBlock(
        {platform::versionBinary(u"\\VarFileInfo\\Translation", {0x09, 0x04, 0xb0, 0x04}),
         platform::versionText(u"\\StringFileInfo\\040904b0\\OriginalFilename", u"a.exe")});
    const void* value = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(platform::queryVersionBlock(block.data(), u"\\varfileinfo\\translation", &value, &length));
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(platform::queryVersionBlock(block.data(), u"\\StringFileInfo\\040904b0\\OriginalFilename", &value, &length));
    EXPECT_EQ(length, 6u);  // units with the terminating NUL
    EXPECT_FALSE(platform::queryVersionBlock(block.data(), u"\\StringFileInfo\\040904e4\\OriginalFilename", &value, &length));

    block[4] = 20;  // a total size that cuts the first value short
    EXPECT_FALSE(platform::queryVersionBlock(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    block[0] = 'X';
    EXPECT_FALSE(platform::queryVersionBlock(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
}

TEST(X11Desktop, DisplayNamingAHostIsRemote)
{
    const std::pair<const char*, bool> cases[] = {
        {":0", false}, {":1.0", false}, {"unix:0", false}, {"localhost:10.0", true},
        {"exam-pc.example.org:0", true}, {"[::1]:0", true}, {"", false},
    };
    for (const auto& [name, remote] : cases)
        EXPECT_EQ(platform::isRemoteDisplayName(name), remote) << name;
}
