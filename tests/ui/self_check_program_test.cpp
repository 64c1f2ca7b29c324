// The installed program in self-check mode, started as the user would start it.

#include "base/json.h"
#include "base/sha256.h"
#include "core/atomic_file.h"
#include "evidence/build_signer.h"
#include "evidence/signer_settings.h"
#include "host/attest_share.h"
#include "support/model_stub.h"
#include "ui/self_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A copy of the built program and its application library, with the stand-in
// model server and its model files beside it.
class InstalledProgram {
public:
    InstalledProgram()
    {
        QDir root(m_models.path());
        EXPECT_TRUE(QFile::copy(QStringLiteral(VQ_DIST_DIR "/varnoquin"), program()));
        EXPECT_TRUE(QFile::copy(QStringLiteral(VQ_DIST_DIR "/data/libvarnoquin-app.so"),
                                root.filePath(QStringLiteral("data/libvarnoquin-app.so"))));
    }

    QString program() const { return m_models.folder.filePath(QStringLiteral("varnoquin")); }
    QString folder() const { return m_models.path(); }

    // Runs the program with `arguments`; returns its exit code, -1 when it did not end in time.
    int run(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_private.path());
        environment.insert(QStringLiteral("VARNOQUIN_DATA_DIR"), m_private.filePath(QStringLiteral("data")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder());
        process.start(program(), arguments);
        if (!process.waitForStarted(60000))
            return -1;
        // The model start may take its time on a loaded machine.
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        m_standardError = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::string standardError() const { return m_standardError.toStdString(); }

private:
    modeltest::ModelFolder m_models{QJsonObject{{QStringLiteral("loadMs"), 300}}};
    QTemporaryDir m_private;
    QByteArray m_standardError;
};

}  // namespace

TEST(SelfCheckProgram, ReportsTheInstallationAndAnswersTheChallenge)
{
    InstalledProgram installed;
    const QString report = installed.folder() + QStringLiteral("/reports/today/self-check.json");
    const int exitCode = installed.run({"--self-check", report, "--with-model", "--nonce", "n-42"});
    // This build has no speech models to find, so the check is not ok.
    EXPECT_EQ(exitCode, 1) << installed.standardError();

    const base::Json written = base::parseJson(core::readWholeFile(report));
    EXPECT_EQ(written["format"], "varnoquin-self-check");
    EXPECT_EQ(written["nonce"], "n-42");
    EXPECT_EQ(written["program"]["exe"], base::sha256Hex(core::readWholeFile(installed.program())).toStdString());
    EXPECT_EQ(written["files"], (base::Json{{"judge", true}, {"speech", false}}));
    EXPECT_EQ(written["model"]["started"], true) << written.dump();
    EXPECT_EQ(written["problems"], base::Json({"speech_files"}));
    EXPECT_EQ(written["ok"], false);

    // The host handed over the build's share; the signature is the build key's.
    std::array<std::uint8_t, 32> seed =
        evidence::deriveBuildSigningKey(host::settings::kAttestShare, evidence::settings::kSignerMask,
                                        evidence::settings::kSignerPerm);
    const evidence::BuildSigner signer =
        evidence::BuildSigner::fromSeed(seed, QString::fromLatin1(evidence::settings::kSignerKeyId));
    EXPECT_EQ(written["attest"]["keyId"], evidence::settings::kSignerKeyId);
    EXPECT_EQ(written["attest"]["signature"],
              evidence::signText(signer, ui::selfCheckSigningText(QStringLiteral("n-42"), written["program"]))
                  .toStdString());
}

TEST(SelfCheckProgram, ExitCodesWithoutAReportAndWithAnUnwritableOne)
{
    InstalledProgram installed;
    // Alone, and with "--with-model" second: no report anywhere, the check's verdict.
    EXPECT_EQ(installed.run({"--self-check"}), 1) << installed.standardError();
    EXPECT_EQ(installed.run({"--self-check", "--with-model"}), 1) << installed.standardError();
    EXPECT_FALSE(QFile::exists(installed.folder() + QStringLiteral("/--with-model")));

    const QString blocker = installed.folder() + QStringLiteral("/blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(installed.run({"--self-check", blocker + QStringLiteral("/report.json")}), 2)
        << installed.standardError();
}
