#include "controller_fixture.h"

#include "base/sha256.h"
#include "evidence/evidence_run.h"
#include "evidence/hash_chain.h"
#include "session/identifiers.h"

#include <QFileInfo>

namespace controllertest {

evidence::BuildSigner testSigner()
{
    const QByteArray raw = QByteArray::fromHex(kSeedHex);
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < 32; ++i)
        seed[i] = static_cast<std::uint8_t>(raw[static_cast<qsizetype>(i)]);
    return evidence::BuildSigner::fromSeed(seed, QString::fromLatin1(kKeyId));
}

session::SessionDescriptor testDescriptor()
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("chem-final");
    d.title = QStringLiteral("Chemistry final");
    d.createdAt = QStringLiteral("2026-12-01T08:00:00.000Z");
    d.examinerPublicKey = QString::fromLatin1(kExaminerKey);
    d.speechDetection = false;
    d.keyboardSoundDetection = false;
    return d;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<base::Json> readEvents(const QString& runFolder)
{
    std::vector<base::Json> events;
    for (const QByteArray& line : readFile(QDir(runFolder).filePath(QStringLiteral("events.jsonl"))).split('\n')) {
        if (!line.isEmpty())
            events.push_back(base::parseJson(line));
    }
    return events;
}

std::vector<QString> kindsOf(const std::vector<base::Json>& events)
{
    std::vector<QString> kinds;
    for (const base::Json& event : events)
        kinds.push_back(base::jsonText(event["kind"]));
    return kinds;
}

ControllerTest::ControllerTest()
{
    loop.setWallTime(*base::parseUtcTimeText(QString::fromLatin1(kStart)));
    workDir = QDir(root.path()).filePath(QStringLiteral("candidate/work"));
    QDir().mkpath(workDir);
    outputFolders = {QDir(root.path()).filePath(QStringLiteral("out/first")),
                     QDir(root.path()).filePath(QStringLiteral("out/second"))};
    guard.answer(QStringLiteral("startWatchdog"), QVariant(qint64(777)));
    machine->firmware = {{platform::FirmwareValue::SystemManufacturer, QStringLiteral("Maker Inc.")},
                         {platform::FirmwareValue::SystemProductName, QStringLiteral("Laptop 9")},
                         {platform::FirmwareValue::BiosVendor, QStringLiteral("Firmware Co.")}};
}

core::RunRegistry ControllerTest::registry()
{
    return core::RunRegistry(QDir(root.path()).filePath(QStringLiteral("candidate")), store, protection);
}

controller::SessionServices ControllerTest::services()
{
    controller::SessionServices s;
    s.host.desktop = &desktop;
    s.host.guard = &guard;
    s.host.machine = machine;
    s.host.machineTier = core::MachineTier{8, 16384, true};
    s.evidence.workDirectory = [this] { return base::Future<QString>::ready(workDir); };
    s.evidence.openRegistry = [this](const QString&) { return registry(); };
    s.evidence.loadSigner = [] { return base::Future<std::optional<evidence::BuildSigner>>::ready(testSigner()); };
    s.evidence.buildAttestation = [] { return base::Future<base::Json>::ready(base::Json{{"official", true}}); };
    s.monitors.screen = &screen;
    s.monitors.browserUrl = [](std::uint64_t) { return base::Future<std::optional<QString>>::ready(std::nullopt); };
    s.monitors.signatureLookup = [this](QString path) {
        signatureAsks.push_back(path);
        return base::Future<base::Json>::ready(base::Json{{"status", "valid"}, {"publisher", "Maker Inc."}});
    };
    s.host.openUrl = [this](const QString& address) {
        openedUrls.push_back(address);
        return true;
    };
    s.relay.makeClient = [this](const session::CandidateIdentity&, const session::SessionDescriptor&, const QString&,
                                const QString&) {
        liveClients.push_back(std::make_shared<FakeLiveClient>());
        liveClients.back()->holdProgress = holdNewClientsProgress;
        return liveClients.back();
    };
    s.relay.makeQueue = [this](const QString&, controller::DeliverLiveItem delivery, controller::LiveItemFailure) {
        deliver = std::move(delivery);
        return liveQueue;
    };
    s.evidence.packages.outputFolders = [this] { return base::Future<QStringList>::ready(outputFolders); };
    s.evidence.packages.seal = [this](QString target, QByteArray key, QString sessionId, QString folder) {
        if (sealFailure)
            return base::Future<void>::failed(std::make_exception_ptr(*sealFailure));
        Sealed seen;
        seen.target = target;
        seen.publicKeyBase64 = QString::fromLatin1(key.toBase64());
        const QByteArray meta = readFile(QDir(folder).filePath(QStringLiteral("meta.json")));
        const std::vector<base::Json> events = readEvents(folder);
        testsupport::EvidenceExpectations expected;
        expected.sessionId = sessionId;
        const QString startedAt = base::jsonText(base::parseJson(meta)["startedAt"]);
        expected.genesis = session::chainGenesisHash(sessionId, startedAt);
        expected.metaHash = evidence::metaHash(base::parseJson(meta));
        expected.publicKey = testSigner().publicKey();
        expected.keyId = QString::fromLatin1(kKeyId);
        seen.problems = testsupport::verifyRunFolder(folder, expected);
        seen.events = events;
        seen.cleanExitPresent = QFileInfo::exists(QDir(folder).filePath(QStringLiteral("clean-exit")));
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return base::Future<void>::failed(std::make_exception_ptr(
                base::FileSystemError(QStringLiteral("open"), target, QStringLiteral("cannot write"))));
        file.write("sealed package");
        sealed.push_back(seen);
        return base::Future<void>::ready();
    };
    s.monitors.tickStep = [this](controller::SessionController&, base::WallTime now, std::chrono::microseconds gap,
                        bool checkWatchdog) {
        tickSteps.emplace_back(now, gap.count(), checkWatchdog);
        return base::Future<void>::ready();
    };
    s.monitors.heartbeatStep = [this](controller::SessionController& c) {
        ++heartbeats;
        c.sendFingerprint();
        return base::Future<void>::ready();
    };
    return s;
}

std::unique_ptr<controller::SessionController> ControllerTest::makeController(
    const session::SessionDescriptor& descriptor)
{
    return std::make_unique<controller::SessionController>(
        descriptor, session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
        monitor::loadCatalogue(), services());
}

QString ControllerTest::begin(controller::SessionController& controller)
{
    base::Future<void> starting = controller.beginSession();
    EXPECT_TRUE(loop.runUntilComplete(starting));
    if (!starting.isReady())
        return QStringLiteral("not complete");
    return starting.hasError() ? base::errorMessage(starting.error()) : QString();
}

std::optional<QString> ControllerTest::finish(controller::SessionController& controller)
{
    base::Future<std::optional<QString>> ending = controller.finishSession();
    EXPECT_TRUE(loop.advanceUntilComplete(ending));
    EXPECT_FALSE(ending.hasError()) << base::errorMessage(ending.error()).toStdString();
    return ending.hasError() ? std::nullopt : ending.result();
}

QStringList ControllerTest::runFolders() const
{
    return QDir(workDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace controllertest
