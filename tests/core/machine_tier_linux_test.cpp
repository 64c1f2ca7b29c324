#include "core/machine_tier.h"

#include "platform/linux/factories.h"
#include "platform/machine_facts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace core;

namespace {

// A system root with the files the machine facts read.
class FixtureRoot {
public:
    void write(const char* path, const QByteArray& content)
    {
        const QString file = m_dir.path() + QString::fromLatin1(path);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

QByteArray cpuInfo(int processors, const char* flags)
{
    QByteArray text;
    for (int i = 0; i < processors; ++i) {
        text += "processor\t: " + QByteArray::number(i) + "\nvendor_id\t: GenuineIntel\nflags\t\t: " + flags + "\n\n";
    }
    return text;
}

QByteArray memInfo(std::uint64_t totalKiB, std::uint64_t availableKiB)
{
    return "MemTotal:       " + QByteArray::number(totalKiB) + " kB\nMemFree:         1000 kB\nMemAvailable:   "
           + QByteArray::number(availableKiB) + " kB\nBuffers:          100 kB\n";
}

constexpr char kWithAvx2[] = "fpu vme sse sse2 avx avx2 bmi2";
constexpr char kWithoutAvx2[] = "fpu vme sse sse2 avx";

// Facts as a system that predates the AVX2 feature number would give them.
class ScriptedFacts final : public platform::MachineFacts {
public:
    bool feature = false;
    QString version;
    std::optional<std::uint64_t> xstate;

    int logicalProcessorCount() override { return 8; }
    platform::MemoryStatus memoryStatus() override { return {1ull << 33, 1ull << 34}; }
    bool isProcessorFeaturePresent(std::uint32_t number) override
    {
        return number == platform::kProcessorFeatureAvx2 && feature;
    }
    QString osVersionText() override { return version; }
    std::optional<std::uint64_t> enabledXStateFeatures() override { return xstate; }
};

}  // namespace

TEST(MachineTier, TierFromFixtureSystems)
{
    constexpr std::uint64_t k16GiB = 16ull * 1024 * 1024;
    const struct {
        const char* name;
        std::optional<QByteArray> online;
        int processors;
        const char* flags;
        std::optional<QByteArray> meminfo;
        const char* map;
        int speechThreads;
    } cases[] = {
        {"four cores", "0-3\n", 4, kWithAvx2, memInfo(k16GiB, 1), R"({"tier":"low","cores":4,"totalMB":16384,"avx2":true,"reasons":["cores"]})", 1},
        {"7679 MiB", "0-7\n", 8, kWithAvx2, memInfo(7679 * 1024 + 1023, 1), R"({"tier":"low","cores":8,"totalMB":7679,"avx2":true,"reasons":["memory"]})", 1},
        {"7680 MiB", "0-7\n", 8, kWithAvx2, memInfo(7680 * 1024, 1), R"({"tier":"normal","cores":8,"totalMB":7680,"avx2":true})", 2},
        {"memory unknown", "0-7\n", 8, kWithAvx2, std::nullopt, R"({"tier":"normal","cores":8,"totalMB":0,"avx2":true})", 2},
        {"no avx2", "0-15\n", 16, kWithoutAvx2, memInfo(k16GiB, 1), R"({"tier":"low","cores":16,"totalMB":16384,"avx2":false,"reasons":["no_avx2"]})", 1},
        {"six cores", "0-5\n", 6, kWithAvx2, memInfo(k16GiB, 1), R"({"tier":"normal","cores":6,"totalMB":16384,"avx2":true})", 1},
        {"cpu list with gaps", "0-3,6,8-9\n", 1, kWithAvx2, memInfo(k16GiB, 1), R"({"tier":"normal","cores":7,"totalMB":16384,"avx2":true})", 1},
        {"no online list", std::nullopt, 12, kWithAvx2, memInfo(k16GiB, 1), R"({"tier":"normal","cores":12,"totalMB":16384,"avx2":true})", 2},
        {"everything small", "0-1\n", 2, kWithoutAvx2, memInfo(4 * 1024 * 1024, 1), R"({"tier":"low","cores":2,"totalMB":4096,"avx2":false,"reasons":["cores","memory","no_avx2"]})", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRoot root;
        if (c.online)
            root.write("/sys/devices/system/cpu/online", *c.online);
        root.write("/proc/cpuinfo", cpuInfo(c.processors, c.flags));
        if (c.meminfo)
            root.write("/proc/meminfo", *c.meminfo);
        const auto facts = platform::linux_backend::createMachineFactsBelow(root.path());
        const MachineTier tier = computeMachineTier(*facts);
        EXPECT_EQ(base::compactJson(machineTierToMap(tier)), c.map);
        EXPECT_EQ(speechThreadCount(tier), c.speechThreads);
    }
}

TEST(MachineTier, EmptyRootGivesNeutralFacts)
{
    FixtureRoot root;
    const auto facts = platform::linux_backend::createMachineFactsBelow(root.path());
    EXPECT_EQ(facts->logicalProcessorCount(), 0);
    EXPECT_EQ(facts->memoryStatus().totalBytes, 0u);
    EXPECT_EQ(facts->memoryStatus().availableBytes, 0u);
    EXPECT_FALSE(facts->isProcessorFeaturePresent(platform::kProcessorFeatureAvx2));
    EXPECT_FALSE(facts->enabledXStateFeatures());
    EXPECT_EQ(facts->osVersionText(), QStringLiteral("Linux"));
    EXPECT_EQ(base::compactJson(machineTierToMap(computeMachineTier(*facts))),
              R"({"tier":"low","cores":0,"totalMB":0,"avx2":false,"reasons":["cores","no_avx2"]})");
}

TEST(MachineTier, MemoryStatusAndVersionFromTheSystemFiles)
{
    FixtureRoot root;
    root.write("/proc/meminfo", memInfo(16 * 1024 * 1024, 3 * 1024 * 1024));
    root.write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    root.write("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    root.write("/proc/cpuinfo", cpuInfo(2, kWithoutAvx2));
    const auto facts = platform::linux_backend::createMachineFactsBelow(root.path() + QStringLiteral("/"));
    EXPECT_EQ(facts->memoryStatus().availableBytes, 3ull << 30);
    EXPECT_EQ(facts->memoryStatus().totalBytes, 16ull << 30);
    EXPECT_EQ(facts->osVersionText(), QStringLiteral("Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)"));
    EXPECT_EQ(facts->enabledXStateFeatures(), 7u);

    // Without MemAvailable the free memory stands in.
    root.write("/proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");
    EXPECT_EQ(facts->memoryStatus().availableBytes, 1024u * 1024);
}

TEST(MachineTier, Avx2OnSystemsThatDoNotKnowTheFeatureNumber)
{
    const struct {
        bool feature;
        const char* version;
        std::optional<std::uint64_t> xstate;
        bool avx2;
    } cases[] = {
        {true, "", std::nullopt, true},                                   // the feature query says so
        {false, "\"Windows 10 Pro\" 10.0 (Build 19045)", 7, true},        // older build: AVX state enabled
        {false, "\"Windows 10 Pro\" 10.0 (Build 19045)", 3, false},
        {false, "\"Windows 10 Pro\" 10.0 (Build 19045)", std::nullopt, false},   // the query failed
        {false, "\"Windows 11 Pro\" 10.0 (Build 22631)", 7, false},       // the feature query is authoritative
        {false, "\"Windows 11 Pro\" 10.0 (Build 22000)", 7, false},
        {false, "Windows without a build", 7, false},
        {false, "Build 17763 then Build 22631", 4, true},                 // the first build number counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ScriptedFacts facts;
        facts.feature = c.feature;
        facts.version = QString::fromLatin1(c.version);
        facts.xstate = c.xstate;
        EXPECT_EQ(hasAvx2(facts), c.avx2);
    }
}

TEST(MachineTier, ThisMachineIsClassifiedOnce)
{
    const MachineTier& first = machineTier();
    EXPECT_EQ(&machineTier(), &first);
    EXPECT_GT(first.cores, 0);
    EXPECT_GT(first.totalMB, 0);
    const platform::MemoryStatus memory = memoryStatus();
    EXPECT_GT(memory.totalBytes, 0u);
    EXPECT_LE(memory.availableBytes, memory.totalBytes);
    EXPECT_EQ(static_cast<std::int64_t>(memory.totalBytes / 1'048'576), first.totalMB);
    EXPECT_EQ(speechThreadCount(), speechThreadCount(first));
}
