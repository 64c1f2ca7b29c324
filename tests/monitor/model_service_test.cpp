#include "monitor/model_service.h"

#include "support/model_stub.h"
#include "monitor/model_questions.h"
#include "support/manual_loop.h"

#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace monitor;
using namespace std::chrono_literals;
using modeltest::drive;
using modeltest::ModelFolder;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
const core::MachineTier kNormal{8, 16384, true};
const core::MachineTier kLow{4, 16384, true};  // low for its cores

ModelServiceProbes probesWith(std::uint64_t availableMiB, std::uint64_t totalMiB = 16384)
{
    ModelServiceProbes probes;
    probes.memoryStatus = [availableMiB, totalMiB] {
        return platform::MemoryStatus{availableMiB * kMiB + 123, totalMiB * kMiB + 456};
    };
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    probes.preferredPort = server.serverPort();
    return probes;
}

ModelFiles filesOf(const ModelFolder& folder)
{
    return ModelFiles{folder.serverProgram(), folder.model(), folder.projector()};
}

std::vector<std::string> keysOf(const base::Json& status)
{
    std::vector<std::string> keys;
    for (auto it = status.begin(); it != status.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Starts, then stops what started; gives the status.
base::Json startAndStop(testsupport::ManualLoop& loop, std::optional<int> threads, core::MachineTier tier,
                        std::optional<ModelFiles> files, ModelServiceProbes probes)
{
    const base::Future<ModelServiceStart> started = startModelService(threads, tier, files, probes);
    EXPECT_TRUE(drive(loop, started));
    const ModelServiceStart start = started.result();
    if (start.client) {
        const base::Future<void> stopped = stopModelService(*start.client);
        EXPECT_TRUE(loop.runUntilComplete(stopped, 30s));
    }
    return start.status;
}

}  // namespace

TEST(ModelService, ReportsMissingFilesAndLowMemoryWithoutStarting)
{
    testsupport::ManualLoop loop;
    // Nothing lies beside the test program.
    const base::Json missing = startAndStop(loop, std::nullopt, kNormal, std::nullopt, probesWith(4000, 8000));
    EXPECT_EQ(missing, base::parseJson(std::string_view(R"({"totalMB":8000,"availableMB":4000,"enabled":false,"reason":"missing_files"})")));

    const struct {
        core::MachineTier tier;
        std::uint64_t available;
        const char* status;
    } cases[] = {
        {kNormal, 1100, R"({"totalMB":16384,"availableMB":1100,"enabled":false,"reason":"low_memory"})"},
        {kLow, 1900, R"({"totalMB":16384,"availableMB":1900,"tier":"low","enabled":false,"reason":"low_memory"})"},
        {kLow, 2047, R"({"totalMB":16384,"availableMB":2047,"tier":"low","enabled":false,"reason":"low_memory"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ModelFolder folder;
        EXPECT_EQ(startAndStop(loop, std::nullopt, c.tier, filesOf(folder), probesWith(c.available)),
                  base::parseJson(std::string_view(c.status)));
        EXPECT_TRUE(folder.records().empty());  // no server was started
    }
}

TEST(ModelService, StartsWithTheThreadCountForTheMachine)
{
    testsupport::ManualLoop loop;
    const struct {
        std::optional<int> given;
        core::MachineTier tier;
        std::uint64_t available;
        int threads;
    } cases[] = {
        {3, kNormal, 1300, 3},
        {std::nullopt, kNormal, 1300, 4},
        {std::nullopt, core::MachineTier{6, 16384, true}, 1300, 2},
        {std::nullopt, kLow, 2100, 1},
        {std::nullopt, core::MachineTier{16, 16384, false}, 2100, 1},  // low: no AVX2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads * 100 + c.tier.cores);
        ModelFolder folder;
        const base::Json status = startAndStop(loop, c.given, c.tier, filesOf(folder), probesWith(c.available));
        const bool low = !core::machineTierReasons(c.tier).isEmpty();
        std::vector<std::string> keys = {"totalMB", "availableMB", "enabled", "model", "threads", "loadMs"};
        if (low)
            keys.insert(keys.begin() + 2, "tier");
        EXPECT_EQ(keysOf(status), keys);
        EXPECT_EQ(status["enabled"], true);
        EXPECT_EQ(status["model"], "Qwen3.5-0.8B-Q4_K_M.gguf");
        EXPECT_EQ(status["threads"], c.threads);
        EXPECT_GE(status["loadMs"].get<std::int64_t>(), 0);
        const QStringList args = folder.records().at(0)[QStringLiteral("args")].toVariant().toStringList();
        EXPECT_EQ(args[args.indexOf(QStringLiteral("-t")) + 1], QString::number(c.threads));
        EXPECT_EQ(args[args.indexOf(QStringLiteral("-tb")) + 1], QString::number(c.threads));
    }
}

TEST(ModelService, ReportsAFailedLaunchWithItsText)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{{QStringLiteral("loadMs"), 600000}, {QStringLiteral("exitAfterMs"), 100}});
    const base::Json status = startAndStop(loop, std::nullopt, kNormal, filesOf(folder), probesWith(4000, 8000));
    EXPECT_EQ(status, base::parseJson(std::string_view(R"({"totalMB":8000,"availableMB":4000,"enabled":false,"reason":"start_failed",)"
                                      R"("error":"模型服务启动失败"})")));
}

TEST(ModelService, StoppingAbortsQuestionsInFlight)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{
        {QStringLiteral("answers"), QJsonArray{QJsonObject{{QStringLiteral("delayMs"), 600000}}}}});
    const base::Future<ModelServiceStart> started = startModelService(1, kNormal, filesOf(folder), probesWith(4000));
    ASSERT_TRUE(drive(loop, started));
    const ModelClient client = *started.result().client;

    const base::Future<ScreenJudgement> asked =
        askModelAboutScreen(client, QStringLiteral("notes.exe"), QByteArray("jpeg"), QStringLiteral("Notes"));
    ASSERT_TRUE(loop.runUntil([&] { return folder.records().size() >= 2; }));  // the question arrived
    EXPECT_FALSE(asked.isReady());
    const base::Future<void> stopped = stopModelService(client);
    ASSERT_TRUE(loop.runUntilComplete(asked, 60s));
    EXPECT_THROW(asked.result(), base::Error);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
    EXPECT_FALSE(client.server->process);
}

TEST(ModelService, StoppingAClientWithoutAServerOnlyClosesIt)
{
    testsupport::ManualLoop loop;
    const ModelClient client;
    const base::Future<void> stopped = stopModelService(client);
    ASSERT_TRUE(loop.runUntilComplete(stopped));
    EXPECT_FALSE(stopped.hasError());
    EXPECT_TRUE(client.http.isClosed());
}
