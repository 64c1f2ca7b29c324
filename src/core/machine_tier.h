#pragma once

#include "base/json.h"
#include "platform/machine_facts.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace core {

// Machines below these get the lighter variant of the heavy background work.
inline constexpr int kLowTierMaxCores = 4;
inline constexpr std::int64_t kLowTierMemoryMB = 7680;
// Systems of this build number or later answer the AVX2 feature query themselves.
inline constexpr int kFeatureQueryAuthoritativeBuild = 22000;

// What the background work (speech recognition, the local model, screenshot
// encoding) may expect of this computer.
struct MachineTier {
    int cores = 0;             // logical processors
    std::int64_t totalMB = 0;  // physical memory in MiB, rounded down; 0 when unknown
    bool avx2 = false;

    bool operator==(const MachineTier&) const = default;
};

// "cores", "memory" and "no_avx2", in this order, each when it applies.
// Unknown memory (0) is never a reason.
QStringList machineTierReasons(const MachineTier& tier);
// "low" when there is any reason, else "normal".
QString machineTierName(const MachineTier& tier);
// {tier, cores, totalMB, avx2[, reasons]}: the form recorded with a session.
base::Json machineTierToMap(const MachineTier& tier);

// Whether AVX2 instructions can be used: the system's feature query; failing
// that, on a system older than the authoritative build, the enabled AVX state.
bool hasAvx2(platform::MachineFacts& facts);
MachineTier computeMachineTier(platform::MachineFacts& facts);

// The tier of this computer, computed on the first call and kept for the
// process. Thread-safe.
const MachineTier& machineTier();

// The available and the total physical memory in bytes, asked anew each time
// (both 0 when the system cannot tell).
platform::MemoryStatus memoryStatus();

// Threads for speech recognition: 2 only on a normal machine with 8 or more
// logical processors.
int speechThreadCount(const MachineTier& tier);
int speechThreadCount();

}  // namespace core
