#pragma once

#include "base/json.h"
#include "base/task.h"
#include "core/machine_tier.h"
#include "monitor/model_server.h"
#include "monitor/model_server_http.h"

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

// How questions reach a running local model: its server, where it answers,
// and the HTTP client for the questions (3 s to connect).
struct ModelClient {
    std::shared_ptr<ModelServer> server;
    ModelEndpoint endpoint;
    ModelHttpClient http{std::chrono::seconds(3)};
};

// The outcome of a start: the client when the model runs, and the status
// recorded as the AI status, keys in order: "totalMB", "availableMB", "tier"
// ("low", only on a low-tier machine), then "enabled" with either "reason"
// ("missing_files", "low_memory", "start_failed" with "error") or "model",
// "threads" and "loadMs".
struct ModelServiceStart {
    std::optional<ModelClient> client;
    base::Json status;
};

// What the start reads of the computer besides the tier; tests give their own.
struct ModelServiceProbes {
    std::function<platform::MemoryStatus()> memoryStatus = [] { return core::memoryStatus(); };
    int preferredPort = kPreferredModelPort;
};

// Decides whether the local model may run here and starts it; never fails.
// Without a thread count: 1 on a low-tier machine, else 4 with 8 or more
// logical processors, 2 with 4 to 7, 1 below. The tier defaults to this
// machine's, the files to those beside the program. The caller owns the
// client and ends it with stopModelService.
base::Task<ModelServiceStart> startModelService(std::optional<int> threadCount = std::nullopt,
                                                std::optional<core::MachineTier> tier = std::nullopt,
                                                std::optional<ModelFiles> files = std::nullopt,
                                                ModelServiceProbes probes = {});

// Aborts the client's open questions at once, then stops the server, if the
// client has one.
base::Task<void> stopModelService(ModelClient client);

}  // namespace monitor
