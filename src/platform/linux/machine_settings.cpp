#include "platform/machine_settings.h"

#include "platform/linux/factories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace platform {
namespace {

std::optional<QString> readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> withinLimit(const QString& text)
{
    if (text.size() > kMaxMachineSettingLength)
        return std::nullopt;
    return text;
}

// The last NTP= of the [Time] section; an empty assignment clears the list.
void readNtpAssignment(const QString& text, std::optional<QString>& server)
{
    bool inTime = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inTime = line == QLatin1String("[Time]");
            continue;
        }
        if (!inTime)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("NTP"))
            continue;
        const QString value = line.mid(equals + 1).trimmed();
        if (value.isEmpty())
            server.reset();
        else
            server = value;
    }
}

class LinuxMachineSettings final : public MachineSettings {
public:
    explicit LinuxMachineSettings(QString root)
        : m_root(std::move(root))
    {
    }

    std::optional<QString> timeZoneName() override
    {
        // Debian keeps the name in /etc/timezone; timedated reads the link of
        // /etc/localtime into the zone database.
        if (const std::optional<QString> text = readTextFile(path("etc/timezone"))) {
            const QString name = text->section(QLatin1Char('\n'), 0, 0).trimmed();
            if (!name.isEmpty())
                return withinLimit(name);
        }
        const QFileInfo localTime(path("etc/localtime"));
        if (!localTime.isSymLink())
            return std::nullopt;
        const QString target = localTime.symLinkTarget();
        const QString marker = QStringLiteral("zoneinfo/");
        const qsizetype at = target.lastIndexOf(marker);
        if (at < 0 || at + marker.size() >= target.size())
            return std::nullopt;
        return withinLimit(target.mid(at + marker.size()));
    }

    std::optional<TimeSyncService> timeSyncService() override
    {
        const QString unit = QStringLiteral("systemd-timesyncd.service");
        if (!exists(QStringLiteral("lib/systemd/system/") + unit) && !exists(QStringLiteral("usr/lib/systemd/system/") + unit)
            && !exists(QStringLiteral("etc/systemd/system/") + unit))
            return std::nullopt;
        TimeSyncService service;
        service.enabled = exists(QStringLiteral("etc/systemd/system/sysinit.target.wants/") + unit);
        if (const std::optional<QString> main = readTextFile(path("etc/systemd/timesyncd.conf")))
            readNtpAssignment(*main, service.server);
        QDir dropIns(path("etc/systemd/timesyncd.conf.d"));
        for (const QString& name : dropIns.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name)) {
            if (const std::optional<QString> text = readTextFile(dropIns.filePath(name)))
                readNtpAssignment(*text, service.server);
        }
        if (service.server)
            service.server = withinLimit(*service.server);
        return service;
    }

    std::optional<bool> automaticTimeZone() override
    {
        // Linux desktops have no system-wide service that sets the zone from
        // the location.
        return std::nullopt;
    }

    std::optional<QString> firmwareValue(FirmwareValue value) override
    {
        const char* name = "sys_vendor";
        switch (value) {
        case FirmwareValue::SystemManufacturer:
            name = "sys_vendor";
            break;
        case FirmwareValue::SystemProductName:
            name = "product_name";
            break;
        case FirmwareValue::BiosVendor:
            name = "bios_vendor";
            break;
        }
        const std::optional<QString> text = readTextFile(path("sys/class/dmi/id/") + QLatin1String(name));
        if (!text)
            return std::nullopt;
        return withinLimit(text->trimmed());
    }

private:
    QString path(const char* relative) const { return path(QString::fromLatin1(relative)); }
    QString path(const QString& relative) const { return QDir(m_root).filePath(relative); }
    // A dangling link counts: an enabled unit is a link into the unit folder.
    bool exists(const QString& relative) const
    {
        const QFileInfo info(path(relative));
        return info.exists() || info.isSymLink();
    }

    QString m_root;
};

}  // namespace

std::unique_ptr<MachineSettings> linux_backend::createMachineSettingsBelow(const QString& root)
{
    return std::make_unique<LinuxMachineSettings>(root);
}

std::unique_ptr<MachineSettings> createMachineSettings()
{
    return linux_backend::createMachineSettingsBelow(QStringLiteral("/"));
}

}  // namespace platform
