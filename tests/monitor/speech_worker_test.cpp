#include "monitor/speech_worker_process.h"

#include "base/errors.h"
#include "monitor/speech_engine.h"
#include "monitor/speech_worker_protocol.h"
#include "speech_samples.h"
#include "support/manual_loop.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>

using namespace monitor;
using namespace std::chrono_literals;

namespace {

TEST(SpeechWorkerProtocol, FramesRoundTripAndArriveWhole)
{
    QByteArray wire = encodeWorkerFrame(WorkerFrame{{{"endMs", 17}}, QByteArray("\x01\x02\x03", 3)});
    wire += encodeWorkerFrame(WorkerFrame{{{"stop", true}}, {}});
    QByteArray buffer;
    for (qsizetype i = 0; i + 1 < wire.size(); ++i) {
        buffer.append(wire[i]);
        if (i < 20) {
            EXPECT_FALSE(takeWorkerFrame(buffer).has_value());
        }
    }
    buffer.append(wire.back());
    auto first = takeWorkerFrame(buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header["endMs"], 17);
    EXPECT_EQ(first->payload, QByteArray("\x01\x02\x03", 3));
    auto second = takeWorkerFrame(buffer);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->header.contains("stop"));
    EXPECT_TRUE(buffer.isEmpty());
    QByteArray hostile("\xff\xff\xff\xff", 4);
    EXPECT_THROW(takeWorkerFrame(hostile), base::FormatError);
}

class SpeechWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries missing: run scripts/install-speech";
    }

    SpeechWorkerOptions options() const
    {
        SpeechWorkerOptions o;
        o.program = speechsamples::speechLibraries() + QStringLiteral("/vqspeech");
        return o;
    }

    SpeechModelFiles files(QString vad = speechsamples::vadModel()) const
    {
        return SpeechModelFiles{std::move(vad), QStringLiteral("/nonexistent/tagging-ced-small/model.onnx"),
                                QStringLiteral("/nonexistent/recogniser")};
    }

    testsupport::ManualLoop loop;
};

TEST_F(SpeechWorkerTest, AVoiceModelThatCannotBeCreatedFailsTheSpawnWithItsText)
{
    auto spawned = spawnSpeechWorker(files(QStringLiteral("/nonexistent/silero_vad_v5.onnx")), true, 1, false,
                                     options());
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    ASSERT_TRUE(spawned.hasError());
    EXPECT_EQ(base::errorMessage(spawned.error()), QStringLiteral("Failed to create vad. Please check your config"));
}

TEST_F(SpeechWorkerTest, AMissingProgramFailsTheSpawn)
{
    SpeechWorkerOptions o = options();
    o.program = QStringLiteral("/nonexistent/vqspeech");
    auto spawned = spawnSpeechWorker(files(), true, 1, false, o);
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    EXPECT_TRUE(spawned.hasError());
}

TEST_F(SpeechWorkerTest, StartsTakesAudioAndStops)
{
    auto spawned = spawnSpeechWorker(files(), true, 1, false, options());
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    std::shared_ptr<SpeechWorker> worker = spawned.result();
    int messages = 0;
    worker->messages().listen([&messages](const WorkerMessage&) { ++messages; });
    // Silence: nothing to transcribe.
    for (int i = 0; i < 20; ++i)
        worker->postAudio(QByteArray(3200, '\0'), 1'700'000'000'000 + i * 100);
    auto stopped = stopSpeechWorker(worker);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 60s));
    EXPECT_FALSE(stopped.hasError());
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(worker->messages().isClosed());
}

TEST_F(SpeechWorkerTest, StopOfAWorkerThatEndedAfterAnErrorStillCompletes)
{
    SpeechWorkerOptions o = options();
    o.stopLimit = 2000ms;
    auto spawned = spawnSpeechWorker(files(), true, 1, false, o);
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    std::shared_ptr<SpeechWorker> worker = spawned.result();
    // Speech makes the worker build its recogniser, which is missing: it reports the
    // error (ignored after the handshake) and takes no more messages.
    const std::vector<float> speech = speechsamples::spokenSamples(QStringLiteral("Hello there, how are you today?"));
    ASSERT_FALSE(speech.empty());
    QByteArray pcm = floatToPcm16(speech);
    pcm.append(QByteArray(16000 * 2 * 2, '\0'));
    for (qsizetype at = 0; at < pcm.size(); at += 3200)
        worker->postAudio(pcm.mid(at, 3200), 1'700'000'000'000 + at / 32);
    // Whether the worker has already ended or still runs, the stop ends within its limit.
    auto stopped = stopSpeechWorker(worker);
    ASSERT_TRUE(loop.advanceUntilComplete(stopped, 60s));
    EXPECT_FALSE(stopped.hasError());
}

TEST_F(SpeechWorkerTest, AWorkerThatDiesIsReportedAndStartsAgain)
{
    auto spawned = spawnSpeechWorker(files(), true, 1, false, options());
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    std::shared_ptr<SpeechWorker> worker = spawned.result();
    std::vector<WorkerLoss> losses;
    worker->losses().listen([&losses](const WorkerLoss& loss) { losses.push_back(loss); });
    const std::optional<std::int64_t> first = worker->processId();
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(static_cast<pid_t>(*first), SIGKILL), 0);
    ASSERT_TRUE(loop.runUntil([&] { return !losses.empty(); }, 60s));
    EXPECT_EQ(losses[0], (WorkerLoss{QStringLiteral("speech_worker"), QStringLiteral("crashed")}));
    EXPECT_FALSE(worker->isRunning());

    auto restarted = worker->restart();
    ASSERT_TRUE(loop.runUntilComplete(restarted, 60s));
    EXPECT_FALSE(restarted.hasError());
    EXPECT_TRUE(worker->isRunning());
    const std::optional<std::int64_t> second = worker->processId();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(::kill(static_cast<pid_t>(*first), 0), -1);

    auto stopped = stopSpeechWorker(worker);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 60s));
    // A stop is no loss, and the process is gone.
    loop.runUntilIdle();
    EXPECT_EQ(losses.size(), 1u);
    EXPECT_FALSE(worker->processId());
    EXPECT_EQ(::kill(static_cast<pid_t>(*second), 0), -1);
}

// A stand-in worker program: it answers the handshake, then, on the stop message,
// sends an unknown message, the speech of its open segment and only then its reply.
const char kScriptedWorker[] = R"(#!/usr/bin/env python3
import json, struct, sys
out = sys.stdout.buffer
def send(header, payload=b""):
    text = json.dumps(header, separators=(",", ":")).encode()
    out.write(struct.pack("<I", len(text)) + text + struct.pack("<I", len(payload)) + payload)
    out.flush()
def read(n):
    data = b""
    while len(data) < n:
        chunk = sys.stdin.buffer.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data
send({"type": "handshake"})
send({"type": "error", "message": "ignored after the handshake"})
while True:
    header = json.loads(read(struct.unpack("<I", read(4))[0]))
    read(struct.unpack("<I", read(4))[0])
    if "stop" in header:
        send({"type": "surprise"})
        send({"type": "speech", "startMs": 5, "endMs": 9, "text": "last words", "lang": "en"}, b"\x01\x00")
        send({"type": "stopped"})
        sys.stdin.buffer.read()
        sys.exit(0)
)";

TEST(SpeechWorkerMessages, TheLastSpeechArrivesBeforeTheStopCompletes)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("worker.py"));
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kScriptedWorker);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    SpeechWorkerOptions options;
    options.program = program;
    auto spawned = spawnSpeechWorker(SpeechModelFiles{}, true, 1, false, options);
    ASSERT_TRUE(loop.runUntilComplete(spawned, 60s));
    std::shared_ptr<SpeechWorker> worker = spawned.result();
    std::vector<SpeechSegment> heard;
    worker->messages().listen([&heard](const WorkerMessage& m) {
        if (const auto* s = std::get_if<SpeechSegment>(&m))
            heard.push_back(*s);
    });
    worker->postAudio(QByteArray(3200, '\0'), 1);
    auto stopped = stopSpeechWorker(worker);
    bool heardBeforeStop = false;
    stopped.then([&] { heardBeforeStop = !heard.empty(); });
    ASSERT_TRUE(loop.runUntilComplete(stopped, 60s));
    loop.runUntilIdle();
    EXPECT_TRUE(heardBeforeStop);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, QStringLiteral("last words"));
    EXPECT_EQ(heard[0].startMs, 5);
    EXPECT_EQ(heard[0].pcm, QByteArray("\x01\x00", 2));
}

}  // namespace
