#include "ui/self_check.h"

#include "ui/host_guard_calls.h"

#include "monitor/speech_pipeline.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "channel/method_channel.h"
#include "core/app_version.h"
#include "core/guard_bridge.h"
#include "core/guard_calls.h"
#include "core/machine_tier.h"
#include "core/self_check.h"
#include "evidence/build_fingerprint.h"
#include "evidence/build_signer.h"
#include "evidence/signer_settings.h"
#include "monitor/model_server.h"
#include "platform/running_program.h"

#include <QFileInfo>
#include <QVariantList>

#include <chrono>
#include <optional>

namespace ui {
namespace {

struct ProgramFingerprint {
    base::Json value;       // null when the files could not be read
    bool complete = false;  // the program, its library and the libraries beside it were all hashed
};

base::Task<ProgramFingerprint> fingerprintOf(QString executable)
{
    ProgramFingerprint result;
    try {
        const base::Future<base::Json> hashing = evidence::buildFingerprint(executable);
        result.value = co_await hashing;
        result.complete = result.value.is_object();
        for (const char* key : {"exe", "code", "binaries"}) {
            const auto digest = result.value.find(key);
            result.complete = result.complete && digest != result.value.end() && digest->is_string();
        }
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("self-check program files: ") + base::errorMessage(error));
        result.value = nullptr;
    }
    co_return result;
}

base::Task<base::Json> attestationOf(std::shared_ptr<core::GuardCalls> guard, QString nonce, base::Json program)
{
    if (!guard)
        co_return base::Json(nullptr);
    try {
        const base::Future<std::optional<evidence::BuildSigner>> loading = evidence::loadBuildSigner(*guard);
        const std::optional<evidence::BuildSigner> signer = co_await loading;
        if (!signer)
            co_return base::Json(nullptr);
        base::Json attest = base::Json::object();
        attest["v"] = 1;
        attest["keyId"] = base::toJson(signer->keyId());
        attest["signature"] = base::toJson(evidence::signText(*signer, selfCheckSigningText(nonce, program)));
        co_return attest;
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("self-check attestation: ") + base::errorMessage(error));
    }
    co_return base::Json(nullptr);
}

// Starts the local model once and stops it again: {started, ms} or {started, error}.
base::Task<base::Json> modelStart(QString programFolder, int port, int threads)
{
    auto server = std::make_shared<monitor::ModelServer>();
    server->preferredPort = port;
    const base::MonotonicTime startedAt = base::currentLoop().now();
    base::Json model = base::Json::object();
    try {
        const std::optional<monitor::ModelFiles> files = monitor::locateModelFiles(programFolder);
        if (!files)
            throw base::StateError(QStringLiteral("missing_files"));
        const base::Future<monitor::ModelEndpoint> launched =
            monitor::launchModelServer(server, files->serverProgram, files->projector, files->model, threads);
        co_await launched;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(base::currentLoop().now() - startedAt);
        model["started"] = true;
        model["ms"] = elapsed.count();
    } catch (const std::exception& error) {
        model = base::Json::object();
        model["started"] = false;
        model["error"] = base::toJson(base::errorMessage(error));
    }
    try {
        const base::Future<void> stopped = monitor::stopModelServer(server);
        co_await stopped;
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("self-check model stop: ") + base::errorMessage(error));
    }
    co_return model;
}

}  // namespace

SelfCheckEnvironment selfCheckEnvironment()
{
    SelfCheckEnvironment environment;
    environment.executable = platform::runningProgramFile();
    environment.guard = std::make_shared<HostGuardCalls>();
    environment.speechModelsPresent = [] { return monitor::locateSpeechModels().has_value(); };
    environment.logicalProcessors = core::machineTier().cores;
    return environment;
}

int selfCheckModelThreads(int logicalProcessors)
{
    if (logicalProcessors >= 8)
        return 4;
    return logicalProcessors >= 4 ? 2 : 1;
}

QString selfCheckSigningText(const QString& nonce, const base::Json& program)
{
    base::Json signedPart = base::Json::object();
    signedPart["nonce"] = base::toJson(nonce);
    signedPart["program"] = program;
    return QLatin1String(kSelfCheckSigningPrefix) + QString::fromStdString(base::canonicalJson(signedPart));
}

base::Task<base::Json> runSelfCheck(QString nonce, bool withModel, SelfCheckEnvironment environment)
{
    const QString programFolder = QFileInfo(environment.executable).absolutePath();
    base::Json problems = base::Json::array();
    base::Json report = base::Json::object();
    report["format"] = core::kSelfCheckFormat;
    report["version"] = core::kApplicationVersion;
    report["edition"] = core::kSelfCheckEdition;
    // A build signed with the repository's development values must not pass for a release.
    report["release"] = !evidence::settings::kDevelopmentSigningValues;
    report["nonce"] = base::toJson(nonce);

    const base::Future<ProgramFingerprint> fingerprinting = fingerprintOf(environment.executable);
    const ProgramFingerprint program = co_await fingerprinting;
    report["program"] = program.value;
    if (!program.complete)
        problems.push_back("program_files");

    const bool judge = monitor::locateModelFiles(programFolder).has_value();
    bool speech = false;
    if (environment.speechModelsPresent)
        speech = environment.speechModelsPresent();
    else
        base::logDiagnostic(QStringLiteral("self-check: the speech model check is not available"));
    report["files"] = base::Json{{"judge", judge}, {"speech", speech}};
    if (!judge)
        problems.push_back("judge_files");
    if (!speech)
        problems.push_back("speech_files");

    const base::Future<base::Json> attesting = attestationOf(environment.guard, nonce, report["program"]);
    report["attest"] = co_await attesting;
    if (report["attest"].is_null())
        problems.push_back("attest_key");

    if (withModel) {
        const base::Future<base::Json> starting =
            modelStart(programFolder, environment.modelPort, selfCheckModelThreads(environment.logicalProcessors));
        report["model"] = co_await starting;
        if (!report["model"]["started"].get<bool>())
            problems.push_back("model_start");
    }

    const bool ok = problems.empty();
    report["problems"] = std::move(problems);
    report["ok"] = ok;
    co_return report;
}

base::Task<base::Json> runSelfCheck(QString nonce, bool withModel)
{
    const base::Future<base::Json> checked = runSelfCheck(std::move(nonce), withModel, selfCheckEnvironment());
    base::Json report = co_await checked;
    co_return report;
}

void installSelfCheck()
{
    core::setSelfCheckRunner([](QString nonce, bool withModel) -> base::Future<base::Json> {
        return runSelfCheck(std::move(nonce), withModel);
    });
}

}  // namespace ui
