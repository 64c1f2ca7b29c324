#include "core/machine_tier.h"

#include <QRegularExpression>

#include <memory>

namespace core {

QStringList machineTierReasons(const MachineTier& tier)
{
    QStringList reasons;
    if (tier.cores <= kLowTierMaxCores)
        reasons.append(QStringLiteral("cores"));
    if (tier.totalMB > 0 && tier.totalMB < kLowTierMemoryMB)
        reasons.append(QStringLiteral("memory"));
    if (!tier.avx2)
        reasons.append(QStringLiteral("no_avx2"));
    return reasons;
}

QString machineTierName(const MachineTier& tier)
{
    return machineTierReasons(tier).isEmpty() ? QStringLiteral("normal") : QStringLiteral("low");
}

base::Json machineTierToMap(const MachineTier& tier)
{
    const QStringList reasons = machineTierReasons(tier);
    base::Json map = base::Json::object();
    map["tier"] = reasons.isEmpty() ? "normal" : "low";
    map["cores"] = tier.cores;
    map["totalMB"] = tier.totalMB;
    map["avx2"] = tier.avx2;
    if (!reasons.isEmpty())
        map["reasons"] = base::toJson(reasons);
    return map;
}

bool hasAvx2(platform::MachineFacts& facts)
{
    if (facts.isProcessorFeaturePresent(platform::kProcessorFeatureAvx2))
        return true;
    static const QRegularExpression buildPattern(QStringLiteral("Build (\\d+)"));
    const QRegularExpressionMatch build = buildPattern.match(facts.osVersionText());
    if (!build.hasMatch())
        return false;
    bool ok = false;
    const int number = build.captured(1).toInt(&ok);
    if (!ok || number >= kFeatureQueryAuthoritativeBuild)
        return false;
    // Older systems do not know the AVX2 feature number; the enabled AVX state tells instead.
    const std::optional<std::uint64_t> states = facts.enabledXStateFeatures();
    return states && (*states & platform::kXStateAvx) != 0;
}

MachineTier computeMachineTier(platform::MachineFacts& facts)
{
    MachineTier tier;
    tier.cores = facts.logicalProcessorCount();
    tier.totalMB = static_cast<std::int64_t>(facts.memoryStatus().totalBytes / 1'048'576);
    tier.avx2 = hasAvx2(facts);
    return tier;
}

const MachineTier& machineTier()
{
    static const MachineTier tier = [] {
        const std::unique_ptr<platform::MachineFacts> facts = platform::createMachineFacts();
        return computeMachineTier(*facts);
    }();
    return tier;
}

platform::MemoryStatus memoryStatus() { return platform::createMachineFacts()->memoryStatus(); }

int speechThreadCount(const MachineTier& tier)
{
    return machineTierReasons(tier).isEmpty() && tier.cores >= 8 ? 2 : 1;
}

int speechThreadCount() { return speechThreadCount(machineTier()); }

}  // namespace core
