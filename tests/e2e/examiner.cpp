#include "e2e/examiner.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace e2e {
namespace {

QString python()
{
    // Debian's interpreter, whose python3-cryptography install-deps puts in place.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

QStringList signerArguments()
{
    return {QStringLiteral("--signer"), QStringLiteral(VQ_ATTEST_SHARE), QStringLiteral(VQ_SIGNER_MASK),
            QStringLiteral(VQ_SIGNER_PERM), QStringLiteral(VQ_SIGNER_KEY_ID)};
}

}  // namespace

Examiner::Examiner(QString folder)
    : m_folder(std::move(folder))
{
    QDir().mkpath(m_folder);
    if (const std::optional<QByteArray> key = runTool({QStringLiteral("keygen"), m_folder}))
        m_publicKey = QString::fromLatin1(key->trimmed());
}

std::optional<QByteArray> Examiner::runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(python(), QStringList{QStringLiteral(VQ_SOURCE_DIR "/tests/e2e/examiner.py")} + arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_error = QStringLiteral("examiner.py %1: %2")
                      .arg(arguments.value(0), QString::fromUtf8(tool.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

QString Examiner::link(const QString& sessionId, const LinkOptions& options)
{
    QStringList arguments{QStringLiteral("link"), QStringLiteral("--public-key"), m_publicKey,
                          QStringLiteral("--session-id"), sessionId, QStringLiteral("--title"), options.title};
    if (options.minutes)
        arguments << QStringLiteral("--minutes") << QString::number(*options.minutes);
    if (options.relayUrl)
        arguments << QStringLiteral("--relay") << *options.relayUrl << QStringLiteral("--token")
                  << options.relayToken.value_or(QString());
    if (options.accessCode)
        arguments << QStringLiteral("--access-code") << *options.accessCode;
    if (options.speech)
        arguments << QStringLiteral("--speech");
    if (options.typing)
        arguments << QStringLiteral("--typing");
    const std::optional<QByteArray> link = runTool(arguments);
    return link ? QString::fromLatin1(link->trimmed()) : QString();
}

base::Json Examiner::verifyPackage(const QString& package, const QString& sessionId, const QString& openInto,
                                  bool interrupted)
{
    QStringList arguments{QStringLiteral("verify"), package, QStringLiteral("--key"),
                          m_folder + QStringLiteral("/examiner.key"), QStringLiteral("--session-id"), sessionId,
                          QStringLiteral("--out"), openInto};
    if (interrupted)
        arguments << QStringLiteral("--interrupted");
    const std::optional<QByteArray> report = runTool(arguments + signerArguments());
    return report ? base::parseJson(*report) : base::Json(nullptr);
}

base::Json Examiner::relayReport(const QString& recordFolder, const QString& sessionId, const QString& token,
                                 const std::optional<QString>& localPackage)
{
    QStringList arguments{QStringLiteral("relay"), recordFolder, QStringLiteral("--key"),
                          m_folder + QStringLiteral("/examiner.key"), QStringLiteral("--session-id"), sessionId,
                          QStringLiteral("--token"), token};
    if (localPackage)
        arguments << QStringLiteral("--package") << *localPackage;
    const std::optional<QByteArray> report = runTool(arguments);
    return report ? base::parseJson(*report) : base::Json(nullptr);
}

}  // namespace e2e
