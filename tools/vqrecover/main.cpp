// vqrecover --work DIR --output DIR [--signer-seed HEX --key-id ID]
//
// Recovers every interrupted run of the work folder DIR as the program does
// at start-up: completes and checks its log, signs it again with the given
// Ed25519 seed (32 bytes as 64 hexadecimal digits) when there is one, seals
// it into the output folder and records its end in the run registry beside
// the work folder. Reports to relays are not sent. Prints one line per run,
// "recovered <run> <package>", and ends with 0; 1 when the recovery itself
// failed, 2 for a bad command line.
#include "base/async.h"
#include "base/errors.h"
#include "base/loop.h"
#include "controller/recovery.h"
#include "evidence/build_signer.h"

#include <QCoreApplication>
#include <QStringList>

#include <array>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vqrecover --work DIR --output DIR [--signer-seed HEX --key-id ID]\n");
    return 2;
}

// Relay reports would leave the machine; a recovery trial sends none.
controller::RelayFactory noRelay()
{
    controller::RelayFactory relay;
    relay.makeClient = [](const session::CandidateIdentity&, const session::SessionDescriptor&, const QString&,
                          const QString&) -> std::shared_ptr<controller::LiveRelayClient> {
        throw base::StateError(QStringLiteral("vqrecover sends no relay reports"));
    };
    relay.makeQueue = [](const QString&, controller::DeliverLiveItem,
                         controller::LiveItemFailure) -> std::shared_ptr<controller::LiveItemQueue> {
        throw base::StateError(QStringLiteral("vqrecover sends no relay reports"));
    };
    return relay;
}

base::Task<void> recover(QString work, QString output, std::optional<evidence::BuildSigner> signer, int* exitCode)
{
    controller::RecoveryServices services;
    services.workDirectory = [work] { return base::Future<QString>::ready(work); };
    services.loadSigner = [signer] { return base::Future<std::optional<evidence::BuildSigner>>::ready(signer); };
    services.packages.outputFolders = [output] { return base::Future<QStringList>::ready(QStringList{output}); };
    services.relay = noRelay();
    try {
        base::Future<std::vector<controller::ReopenedRun>> recovering = controller::recoverInterruptedRuns(services);
        for (const controller::ReopenedRun& run : co_await recovering)
            std::printf("recovered %s %s\n", qPrintable(run.runName), qPrintable(run.packageFile));
        std::fflush(stdout);
        *exitCode = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vqrecover: %s\n", qPrintable(base::errorMessage(error)));
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    QString work;
    QString output;
    QString seedHex;
    QString keyId;
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const QString& value = arguments[i + 1];
        if (arguments[i] == QStringLiteral("--work"))
            work = value;
        else if (arguments[i] == QStringLiteral("--output"))
            output = value;
        else if (arguments[i] == QStringLiteral("--signer-seed"))
            seedHex = value;
        else if (arguments[i] == QStringLiteral("--key-id"))
            keyId = value;
        else
            return usage();
    }
    if (arguments.size() % 2 != 0 || work.isEmpty() || output.isEmpty())
        return usage();

    std::optional<evidence::BuildSigner> signer;
    if (!seedHex.isEmpty()) {
        const QByteArray seed = QByteArray::fromHex(seedHex.toLatin1());
        if (seed.size() != 32 || keyId.isEmpty())
            return usage();
        std::array<std::uint8_t, 32> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(seed[static_cast<qsizetype>(i)]);
        signer = evidence::BuildSigner::fromSeed(bytes, keyId);
    }

    base::QtLoop loop;
    base::setCurrentLoop(&loop);
    int exitCode = 1;
    base::Future<void> done = recover(work, output, signer, &exitCode);
    if (!done.isReady())
        app.exec();
    return exitCode;
}
