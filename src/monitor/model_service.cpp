#include "monitor/model_service.h"

#include "base/errors.h"
#include "base/loop.h"

#include <QFileInfo>

namespace monitor {
namespace {

constexpr std::uint64_t kMinimumFreeBytes = 1'258'291'200;        // 1200 MiB
constexpr std::uint64_t kMinimumFreeBytesLowTier = 2'147'483'648;  // 2048 MiB

int threadsFor(const core::MachineTier& tier, bool isLow)
{
    if (isLow)
        return 1;
    if (tier.cores >= 8)
        return 4;
    return tier.cores >= 4 ? 2 : 1;
}

}  // namespace

base::Task<ModelServiceStart> startModelService(std::optional<int> threadCount, std::optional<core::MachineTier> tier,
                                                std::optional<ModelFiles> files, ModelServiceProbes probes)
{
    const core::MachineTier machine = tier ? *tier : core::machineTier();
    const bool isLow = !core::machineTierReasons(machine).isEmpty();
    const platform::MemoryStatus memory = probes.memoryStatus();

    ModelServiceStart start;
    start.status = base::Json::object();
    start.status["totalMB"] = memory.totalBytes / 1'048'576;
    start.status["availableMB"] = memory.availableBytes / 1'048'576;
    if (isLow)
        start.status["tier"] = "low";

    const std::optional<ModelFiles> located = files ? files : locateModelFiles();
    if (!located) {
        start.status["enabled"] = false;
        start.status["reason"] = "missing_files";
        co_return start;
    }
    if (memory.availableBytes < (isLow ? kMinimumFreeBytesLowTier : kMinimumFreeBytes)) {
        start.status["enabled"] = false;
        start.status["reason"] = "low_memory";
        co_return start;
    }

    const int threads = threadCount ? *threadCount : threadsFor(machine, isLow);
    auto server = std::make_shared<ModelServer>();
    server->preferredPort = probes.preferredPort;
    const base::MonotonicTime launchedAt = base::currentLoop().now();
    std::optional<ModelEndpoint> endpoint;
    try {
        const base::Future<ModelEndpoint> launched =
            launchModelServer(server, located->serverProgram, located->projector, located->model, threads);
        endpoint = co_await launched;
    } catch (const std::exception& error) {
        start.status["enabled"] = false;
        start.status["reason"] = "start_failed";
        start.status["error"] = base::toJson(base::errorMessage(error));
        co_return start;
    }
    const auto loadTime = std::chrono::duration_cast<std::chrono::milliseconds>(base::currentLoop().now() - launchedAt);
    start.status["enabled"] = true;
    start.status["model"] = base::toJson(QFileInfo(located->model).fileName());
    start.status["threads"] = threads;
    start.status["loadMs"] = loadTime.count();
    start.client = ModelClient{server, *endpoint};
    co_return start;
}

base::Task<void> stopModelService(ModelClient client)
{
    client.http.close();
    if (!client.server)
        co_return;
    const base::Future<void> stopped = stopModelServer(client.server);
    co_await stopped;
}

}  // namespace monitor
