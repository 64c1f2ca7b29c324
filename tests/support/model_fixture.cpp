#include "support/model_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace testsupport {

QString builtModelServer()
{
    const QString server = QStringLiteral(VQ_DIST_DIR "/data/runtime/llama-server");
    return QFileInfo(server).isExecutable() ? server : QString();
}

QString fixtureModel()
{
    static QTemporaryDir* folder = new QTemporaryDir;
    static const QString written = [] {
        const QString target = folder->filePath(QStringLiteral("fixture.gguf"));
        QProcess writer;
        writer.setProcessChannelMode(QProcess::MergedChannels);
        writer.start(QStringLiteral(VQ_SOURCE_DIR "/tests/support/write-fixture-model"),
                     {QStringLiteral(VQ_MODEL_SERVER_CACHE "/gguf-py"), target});
        if (!writer.waitForFinished(60000) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0) {
            std::fprintf(stderr, "fixture model: %s%s\n", qPrintable(writer.errorString()),
                         writer.readAll().constData());
            return QString();
        }
        return target;
    }();
    return written;
}

}  // namespace testsupport
