#include "platform/machine_facts.h"

#include "platform/linux/factories.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <limits.h>
#include <unistd.h>

namespace platform {
namespace {

std::optional<QByteArray> readSystemFile(const QString& path)
{
    QFile file(path);
    // Files under /proc report a size of 0; reading to the end works all the same.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// "0-3,6,8-9" gives 7.
int countCpuList(const QByteArray& list)
{
    int count = 0;
    for (const QByteArray& part : list.trimmed().split(',')) {
        if (part.isEmpty())
            continue;
        const qsizetype dash = part.indexOf('-');
        bool firstOk = false;
        bool lastOk = false;
        const int first = part.left(dash < 0 ? part.size() : dash).toInt(&firstOk);
        const int last = dash < 0 ? first : part.mid(dash + 1).toInt(&lastOk);
        if (!firstOk || (dash >= 0 && !lastOk) || last < first)
            return 0;
        count += last - first + 1;
    }
    return count;
}

// The value after "key\t: " on the first line that has the key.
std::optional<QByteArray> cpuInfoValue(const QByteArray& cpuInfo, const QByteArray& key)
{
    for (const QByteArray& line : cpuInfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

class ProcMachineFacts final : public MachineFacts {
public:
    explicit ProcMachineFacts(QString root)
        : m_root(std::move(root))
    {
    }

    int logicalProcessorCount() override
    {
        if (const auto online = readSystemFile(path("/sys/devices/system/cpu/online"))) {
            if (const int count = countCpuList(*online); count > 0)
                return count;
        }
        const auto cpuInfo = readSystemFile(path("/proc/cpuinfo"));
        if (!cpuInfo)
            return 0;
        int count = 0;
        for (const QByteArray& line : cpuInfo->split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed() == "processor")
                ++count;
        }
        return count;
    }

    MemoryStatus memoryStatus() override
    {
        const auto memInfo = readSystemFile(path("/proc/meminfo"));
        if (!memInfo)
            return {};
        std::optional<std::uint64_t> total;
        std::optional<std::uint64_t> available;
        std::optional<std::uint64_t> free;
        for (const QByteArray& line : memInfo->split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray key = line.left(colon);
            QList<QByteArray> value = line.mid(colon + 1).simplified().split(' ');
            bool ok = false;
            const std::uint64_t kib = value.front().toULongLong(&ok);
            if (!ok)
                continue;
            // The kernel writes "kB" and means KiB.
            const std::uint64_t bytes = kib * 1024;
            if (key == "MemTotal")
                total = bytes;
            else if (key == "MemAvailable")
                available = bytes;
            else if (key == "MemFree")
                free = bytes;
        }
        if (!total)
            return {};
        return MemoryStatus{available.value_or(free.value_or(0)), *total};
    }

    bool isProcessorFeaturePresent(std::uint32_t feature) override
    {
        if (feature != kProcessorFeatureAvx2)
            return false;
        // The kernel lists avx2 only when the processor has it and the system saves its state.
        return hasCpuFlag("avx2");
    }

    QString osVersionText() override
    {
        QString name;
        for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
            const auto release = readSystemFile(path(file));
            if (!release)
                continue;
            for (const QByteArray& line : release->split('\n')) {
                if (line.startsWith("PRETTY_NAME=")) {
                    QByteArray value = line.mid(12).trimmed();
                    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                        value = value.mid(1, value.size() - 2);
                    name = QString::fromUtf8(value);
                }
            }
            break;
        }
        if (name.isEmpty())
            name = QStringLiteral("Linux");
        if (const auto kernel = readSystemFile(path("/proc/sys/kernel/osrelease")); kernel && !kernel->trimmed().isEmpty())
            name += QStringLiteral(" (Linux ") + QString::fromUtf8(kernel->trimmed()) + QLatin1Char(')');
        return name;
    }

    std::optional<std::uint64_t> enabledXStateFeatures() override
    {
        const auto flags = cpuFlags();
        if (!flags)
            return std::nullopt;
        // The kernel drops a feature's flag when it does not enable its register state.
        std::uint64_t mask = 0;
        if (flags->contains("fpu"))
            mask |= 1;
        if (flags->contains("sse"))
            mask |= 2;
        if (flags->contains("avx"))
            mask |= kXStateAvx;
        return mask;
    }

private:
    QString path(const char* absolute) const { return m_root + QString::fromLatin1(absolute); }

    std::optional<QList<QByteArray>> cpuFlags()
    {
        const auto cpuInfo = readSystemFile(path("/proc/cpuinfo"));
        if (!cpuInfo)
            return std::nullopt;
        const auto flags = cpuInfoValue(*cpuInfo, "flags");
        if (!flags)
            return QList<QByteArray>{};
        return flags->simplified().split(' ');
    }

    bool hasCpuFlag(const QByteArray& flag)
    {
        const auto flags = cpuFlags();
        return flags && flags->contains(flag);
    }

    QString m_root;
};

}  // namespace

std::unique_ptr<MachineFacts> createMachineFacts()
{
    return linux_backend::createMachineFactsBelow(QString());
}

std::unique_ptr<MachineFacts> linux_backend::createMachineFactsBelow(const QString& root)
{
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return std::make_unique<ProcMachineFacts>(base);
}

QString hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

}  // namespace platform
