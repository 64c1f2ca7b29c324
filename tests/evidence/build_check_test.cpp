#include "evidence/build_check.h"

#include "support/manual_loop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BuildCheck : public ::testing::Test {
protected:
    void put(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_program.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    std::optional<evidence::BuildCheckResult> check() const
    {
        return evidence::listBuildFiles(m_program.path(), evidence::kRequiredModelFiles);
    }

    static QString line(const char* path, const QByteArray& bytes)
    {
        return QString::fromLatin1(path) + u':'
               + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    QTemporaryDir m_program;
};

TEST_F(BuildCheck, NoDataFolderGivesNothing)
{
    EXPECT_EQ(check(), std::nullopt);
    put(QStringLiteral("data/models/notes.txt"), "not a model");
    EXPECT_EQ(check(), std::nullopt);
}

TEST_F(BuildCheck, DigestsTheSortedLines)
{
    put(QStringLiteral("data/runtime/llama-server"), "server");
    put(QStringLiteral("data/runtime/lib/Libfoo.so"), "lib");
    put(QStringLiteral("data/models/MMPROJ-Q8_0.GGUF"), "projector");
    put(QStringLiteral("data/models/Qwen3.5-0.8B-Q4_K_M.gguf"), "model");
    put(QStringLiteral("data/speech/vad/silero.onnx"), "vad");
    QStringList lines{line("data/runtime/llama-server", "server"), line("data/runtime/lib/libfoo.so", "lib"),
                      line("data/models/mmproj-q8_0.gguf", "projector"),
                      line("data/models/qwen3.5-0.8b-q4_k_m.gguf", "model"),
                      line("data/speech/vad/silero.onnx", "vad")};
    lines.sort();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(lines.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex());
    const std::optional<evidence::BuildCheckResult> result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (evidence::BuildCheckResult{digest, 5}));

    // Other files in models do not count; any file in runtime does.
    put(QStringLiteral("data/models/notes.txt"), "notes");
    EXPECT_EQ(check(), result);
    put(QStringLiteral("data/runtime/notes.txt"), "notes");
    EXPECT_NE(check()->digest, result->digest);
    EXPECT_EQ(check()->files, 6);
}

TEST_F(BuildCheck, FollowsLinkedFolders)
{
    QTemporaryDir elsewhere;
    QFile model(QDir(elsewhere.path()).filePath(QStringLiteral("mmproj-Q8_0.gguf")));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write("projector");
    model.close();
    QDir(m_program.path()).mkpath(QStringLiteral("data"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), m_program.filePath(QStringLiteral("data/models"))));
    const std::optional<evidence::BuildCheckResult> result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->files, 1);
    EXPECT_EQ(result->digest, QString::fromLatin1(QCryptographicHash::hash(
                                                       line("data/models/mmproj-q8_0.gguf", "projector").toUtf8(),
                                                       QCryptographicHash::Sha256)
                                                       .toHex()));
}

TEST_F(BuildCheck, WorkerAnswersAndTheEventCarriesTheTime)
{
    testsupport::ManualLoop loop;
    put(QStringLiteral("data/speech/a.bin"), "a");
    const base::MonotonicTime started = loop.now();
    base::Future<std::optional<evidence::BuildCheckResult>> running = evidence::runBuildCheck(m_program.path());
    ASSERT_TRUE(loop.runUntilComplete(running));
    ASSERT_TRUE(running.result());
    loop.advance(std::chrono::milliseconds(1234));
    const session::MonitorEventRecord record = evidence::buildCheckRecord(*running.result(), started);
    EXPECT_EQ(record.kind, QStringLiteral("build_check"));
    EXPECT_EQ(record.severity, session::Severity::Info);
    EXPECT_EQ(base::compactJson(record.data),
              "{\"data\":\"" + running.result()->digest.toStdString() + "\",\"files\":1,\"ms\":1234}");
}

}  // namespace
