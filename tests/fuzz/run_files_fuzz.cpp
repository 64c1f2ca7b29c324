// Lays out a run folder whose files are the input, split at "\n--8<--\n" into
// meta.json, events.jsonl, manifest.json, attestation.json, watchdog.json,
// the candidate's runs.json and pending-reports.json, and runs the recovery
// of interrupted runs and the retry of pending reports over it, as the
// program does at start. Damaged files are logged and skipped: recovery must
// end, for every folder, without crashing or hanging.

#include "controller/recovery.h"
#include "fuzz_support.h"
#include "support/manual_loop.h"
#include "support/scripted_protection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace {

// A relay that is never reached: every report fails at once and is kept.
class UnreachableRelay final : public controller::LiveRelayClient {
public:
    base::Future<void> postRelayProgress(std::int64_t, QString, std::optional<QString>, bool) override
    {
        return refuse();
    }
    base::Future<void> sendLiveItem(base::Json, QString, QStringList) override { return refuse(); }
    void closeRelayClient() noexcept override {}

private:
    static base::Future<void> refuse()
    {
        return base::Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("no relay here"))));
    }
};

struct Recovery {
    int argc = 1;
    char name[16] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    testsupport::ManualLoop loop;
    QTemporaryDir root;
    std::shared_ptr<testsupport::ScriptedProtection> protection = std::make_shared<testsupport::ScriptedProtection>();
    std::shared_ptr<testsupport::MemoryUserStore> store = std::make_shared<testsupport::MemoryUserStore>();

    QString candidateFolder() const { return root.filePath(QStringLiteral("candidate")); }
    QString workFolder() const { return root.filePath(QStringLiteral("candidate/work")); }
    QString outputFolder() const { return root.filePath(QStringLiteral("out")); }

    controller::RelayFactory relay() const
    {
        controller::RelayFactory factory;
        factory.makeClient = [](const session::CandidateIdentity&, const session::SessionDescriptor&, const QString&,
                                const QString&) { return std::make_shared<UnreachableRelay>(); };
        factory.makeQueue = [](const QString&, controller::DeliverLiveItem, controller::LiveItemFailure) {
            return std::shared_ptr<controller::LiveItemQueue>();
        };
        return factory;
    }

    controller::RecoveryServices services() const
    {
        controller::RecoveryServices services;
        const QString work = workFolder();
        services.workDirectory = [work] { return base::Future<QString>::ready(work); };
        services.openRegistry = [store = store, protection = protection](const QString& folder) {
            return core::RunRegistry(folder, store, protection);
        };
        services.protection = protection;
        // Sealing is not what is read here; a few bytes stand for the package.
        services.packages.seal = [](QString target, QByteArray, QString, QString) {
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly) || file.write("sealed") != 6)
                return base::Future<void>::failed(std::make_exception_ptr(
                    base::FileSystemError(QStringLiteral("write"), target, file.errorString())));
            return base::Future<void>::ready();
        };
        const QString out = outputFolder();
        services.packages.outputFolders = [out] { return base::Future<QStringList>::ready(QStringList{out}); };
        services.relay = relay();
        return services;
    }
};

Recovery& recovery()
{
    static Recovery* shared = new Recovery;
    return *shared;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    fuzz::require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "the fixture is written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Recovery& r = recovery();
    QDir(r.candidateFolder()).removeRecursively();
    QDir(r.outputFolder()).removeRecursively();
    const QString run = QDir(r.workFolder()).filePath(QStringLiteral("exam-1-20260501T080000Z"));
    fuzz::require(QDir().mkpath(run) && QDir().mkpath(r.outputFolder()), "the folders are made");

    static const char* const kFiles[] = {"meta.json", "manifest.json", "attestation.json", "watchdog.json"};
    const QList<QByteArray> parts = fuzz::splitInput(fuzz::bytesOf(data, size), QByteArrayLiteral("\n--8<--\n"), 7);
    // An empty part means the file is not there.
    const auto place = [&](int index, const QString& path) {
        if (!parts.value(index).isEmpty())
            writeFile(path, parts.value(index));
    };
    place(0, QDir(run).filePath(QString::fromLatin1(kFiles[0])));
    place(1, QDir(run).filePath(QStringLiteral("events.jsonl")));
    for (int i = 1; i < 4; ++i)
        place(i + 1, QDir(run).filePath(QString::fromLatin1(kFiles[i])));
    place(5, QDir(r.candidateFolder()).filePath(QStringLiteral("runs.json")));
    place(6, QDir(r.workFolder()).filePath(QStringLiteral("pending-reports.json")));

    base::Future<std::vector<controller::ReopenedRun>> recovered = controller::recoverInterruptedRuns(r.services());
    fuzz::require(r.loop.advanceUntilComplete(recovered, std::chrono::seconds(60)), "recovery ends");
    fuzz::require(!recovered.hasError(), "recovery logs a damaged folder and goes on");
    base::Future<std::int64_t> retried = controller::retryPendingReports(r.workFolder(), r.relay());
    fuzz::require(r.loop.advanceUntilComplete(retried, std::chrono::seconds(60)), "the retry of reports ends");
    r.loop.runUntilIdle();
    return 0;
}
