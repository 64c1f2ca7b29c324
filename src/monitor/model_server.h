#pragma once

#include "base/task.h"
#include "monitor/model_server_http.h"
#include "platform/process_job.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace monitor {

inline constexpr int kPreferredModelPort = 18761;
inline constexpr char kModelAlias[] = "varnoquin-judge";

// The local model's files, beside the program: data/runtime/llama-server,
// data/models/Qwen3.5-0.8B-Q4_K_M.gguf, data/models/mmproj-Q8_0.gguf.
struct ModelFiles {
    QString serverProgram;
    QString model;
    QString projector;
};

// Where a ready server answers: "http://127.0.0.1:<port>/v1", the launch's
// bearer key and the model name the server serves.
struct ModelEndpoint {
    QString baseUrl;
    QString apiKey;
    QString model;
};

// One local model server process and the job that owns it. Shared by the
// operations below, which keep it while they wait. UI thread only.
struct ModelServer {
    ModelServer();
    ~ModelServer();  // closes the job, which ends a process still running

    int port = kPreferredModelPort;  // the launch's port once it chose one
    int preferredPort = kPreferredModelPort;  // asked for first
    std::unique_ptr<QProcess> process;
    bool exited = false;
    std::optional<int> exitCode;  // -1 when it crashed or would not end
    platform::OwnedProcessJob job;
    // Told the exit code when the recorded process ends on its own account,
    // not when stopModelServer ends it.
    std::function<void(int exitCode)> onExit;
    bool stopping = false;
};

// None unless all three files exist under `programFolder`.
std::optional<ModelFiles> locateModelFiles(const QString& programFolder);
std::optional<ModelFiles> locateModelFiles();  // beside the running program

// `preferred` when nothing listens there on the loopback address, else a
// port the system picks as free.
base::Task<int> selectFreePort(int preferred = kPreferredModelPort);

// Starts the server on a free port with a fresh key and waits up to 120 s
// until it is ready and refuses a wrong key. On failure the process is
// stopped, the job closed and the failure raised ("模型服务已经在运行" when
// the server already has a process, "模型服务启动失败" when it ended or never
// became ready).
base::Task<ModelEndpoint> launchModelServer(std::shared_ptr<ModelServer> server, QString serverProgram,
                                            QString projector, QString model, int threadCount);

// Returns once /health says "ok" and the models listing takes the key and
// refuses another; fails with "模型服务启动失败" once the process is gone.
base::Task<void> waitModelHealth(std::shared_ptr<ModelServer> server, ModelEndpoint endpoint);

// The status code of GET <baseUrl>/models with `key` as the bearer key.
base::Task<int> probeModelsEndpoint(ModelHttpClient client, ModelEndpoint endpoint, QString key);

// Asks a running process to end, waits for it up to 10 s, closes the job
// (which ends whatever is left) and forgets the process.
base::Task<void> stopModelServer(std::shared_ptr<ModelServer> server);

// 32 random bytes as URL-safe Base64 with padding: 44 characters.
QString makeModelApiKey();

}  // namespace monitor
