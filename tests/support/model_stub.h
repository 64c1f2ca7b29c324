#pragma once

#include "support/manual_loop.h"
#include "support/virtual_time.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace modeltest {

// A program folder whose data/ holds the stand-in model server, a model file
// that scripts it, and a projector file.
struct ModelFolder {
    QTemporaryDir folder;

    explicit ModelFolder(const QJsonObject& script = {})
    {
        QDir root(folder.path());
        root.mkpath(QStringLiteral("data/runtime"));
        root.mkpath(QStringLiteral("data/models"));
        EXPECT_TRUE(QFile::link(QStringLiteral(VQ_TOOLS_DIR "/model-server-stub"), serverProgram()));
        setScript(script);
        QFile projectorFile(projector());
        EXPECT_TRUE(projectorFile.open(QIODevice::WriteOnly));
    }

    void setScript(QJsonObject script)
    {
        script.insert(QStringLiteral("record"), recordFile());
        QFile file(model());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(script).toJson());
    }

    QString path() const { return folder.path(); }
    QString serverProgram() const { return folder.filePath(QStringLiteral("data/runtime/llama-server")); }
    QString model() const { return folder.filePath(QStringLiteral("data/models/Qwen3.5-0.8B-Q4_K_M.gguf")); }
    QString projector() const { return folder.filePath(QStringLiteral("data/models/mmproj-Q8_0.gguf")); }
    QString recordFile() const { return folder.filePath(QStringLiteral("record.jsonl")); }

    // What the stub wrote: its command line and the chat requests, one JSON object a line.
    std::vector<QJsonObject> records() const
    {
        std::vector<QJsonObject> lines;
        QFile file(recordFile());
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }
};

// The model server's pause between health polls, the longest wait of its
// own while it starts: its limits on answers are longer.
inline constexpr std::chrono::milliseconds kHealthPollPause{250};

// Runs a model server's start (or what waits on one) against the stand-in;
// see testsupport::driveUntilComplete.
template <typename T>
bool drive(testsupport::ManualLoop& loop, const base::Future<T>& future,
           std::chrono::milliseconds realLimit = std::chrono::seconds(60))
{
    return testsupport::driveUntilComplete(loop, future, kHealthPollPause, realLimit);
}

}  // namespace modeltest
