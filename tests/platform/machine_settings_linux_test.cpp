#include "platform/machine_settings.h"
#include "platform/linux/factories.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::FirmwareValue;

namespace {

class MachineSettingsTest : public testing::Test {
protected:
    void write(const QString& relative, const QByteArray& bytes)
    {
        const QString path = QDir(root.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void link(const QString& target, const QString& relative)
    {
        const QString path = QDir(root.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::link(target, path));
    }
    std::unique_ptr<platform::MachineSettings> settings() { return platform::linux_backend::createMachineSettingsBelow(root.path()); }

    QTemporaryDir root;
};

TEST_F(MachineSettingsTest, EmptyRootReadsNothing)
{
    auto machine = settings();
    EXPECT_EQ(machine->timeZoneName(), std::nullopt);
    EXPECT_FALSE(machine->timeSyncService().has_value());
    EXPECT_EQ(machine->automaticTimeZone(), std::nullopt);
    EXPECT_EQ(machine->firmwareValue(FirmwareValue::BiosVendor), std::nullopt);
}

TEST_F(MachineSettingsTest, TimeZoneFromTheNameFileElseTheLocalTimeLink)
{
    link(QStringLiteral("/usr/share/zoneinfo/Asia/Kolkata"), QStringLiteral("etc/localtime"));
    EXPECT_EQ(settings()->timeZoneName(), QStringLiteral("Asia/Kolkata"));
    write(QStringLiteral("etc/timezone"), "Europe/Paris\n");
    EXPECT_EQ(settings()->timeZoneName(), QStringLiteral("Europe/Paris"));
}

TEST_F(MachineSettingsTest, TimeServiceStateAndServer)
{
    write(QStringLiteral("lib/systemd/system/systemd-timesyncd.service"), "[Unit]\n");
    std::optional<platform::TimeSyncService> service = settings()->timeSyncService();
    ASSERT_TRUE(service.has_value());
    EXPECT_FALSE(service->enabled);
    EXPECT_EQ(service->server, std::nullopt);

    link(QStringLiteral("/lib/systemd/system/systemd-timesyncd.service"),
         QStringLiteral("etc/systemd/system/sysinit.target.wants/systemd-timesyncd.service"));
    write(QStringLiteral("etc/systemd/timesyncd.conf"), "[Time]\n#NTP=commented\nNTP=ntp.example.org\n");
    write(QStringLiteral("etc/systemd/timesyncd.conf.d/10-site.conf"), "[Other]\nNTP=ignored\n[Time]\nNTP=time.site.example\n");
    service = settings()->timeSyncService();
    ASSERT_TRUE(service.has_value());
    EXPECT_TRUE(service->enabled);
    EXPECT_EQ(service->server, QStringLiteral("time.site.example"));

    write(QStringLiteral("etc/systemd/timesyncd.conf.d/20-reset.conf"), "[Time]\nNTP=\n");
    EXPECT_EQ(settings()->timeSyncService()->server, std::nullopt);
}

TEST_F(MachineSettingsTest, FirmwareValuesTrimmedAndOverlongOnesNone)
{
    write(QStringLiteral("sys/class/dmi/id/sys_vendor"), "innotek GmbH\n");
    write(QStringLiteral("sys/class/dmi/id/product_name"), "VirtualBox\n");
    write(QStringLiteral("sys/class/dmi/id/bios_vendor"), QByteArray(2048, 'x'));
    auto machine = settings();
    EXPECT_EQ(machine->firmwareValue(FirmwareValue::SystemManufacturer), QStringLiteral("innotek GmbH"));
    EXPECT_EQ(machine->firmwareValue(FirmwareValue::SystemProductName), QStringLiteral("VirtualBox"));
    EXPECT_EQ(machine->firmwareValue(FirmwareValue::BiosVendor), std::nullopt);
    write(QStringLiteral("sys/class/dmi/id/bios_vendor"), QByteArray(2047, 'x'));
    EXPECT_EQ(machine->firmwareValue(FirmwareValue::BiosVendor)->size(), 2047);
}

}  // namespace
