#include "monitor/speech_engine_runtime.h"

#include "base/errors.h"
#include "base/json.h"
#include "monitor/speech_engine.h"
#include "speech_samples.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

template <typename Call>
QString failureText(Call call)
{
    try {
        call();
    } catch (const base::Error& error) {
        return error.message();
    }
    return QString();
}

constexpr char kSentence[] = "Please send me the notes from the chemistry lecture before the exam starts tomorrow.";

// The real toolkit, loaded as the worker loads it. The recogniser's configuration
// record is read field by field by the library: a record out of step with the
// library's own would give it other model paths, and no transcript.
class SpeechToolkit : public testing::Test {
protected:
    void SetUp() override
    {
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries or models missing: run scripts/install-speech";
        runtime = loadSpeechRuntime(speechsamples::speechLibraries());
    }

    // Feeds 3 s of silence, `sound` and 3 s of silence in 100 ms chunks arriving on time.
    static void feed(SpeechEngine& engine, const std::vector<float>& sound, std::int64_t startMs)
    {
        std::vector<float> stream(48000, 0.0f);
        stream.insert(stream.end(), sound.begin(), sound.end());
        stream.insert(stream.end(), 48000, 0.0f);
        for (std::size_t at = 0; at < stream.size(); at += 1600) {
            const std::size_t end = std::min(stream.size(), at + 1600);
            engine.acceptPcm(std::vector<float>(stream.begin() + at, stream.begin() + end),
                             startMs + static_cast<std::int64_t>(end) * 1000 / 16000);
        }
    }

    std::shared_ptr<SpeechRuntime> runtime;
    const std::int64_t startMs = 1'700'000'000'000;
};

TEST_F(SpeechToolkit, RecognizerTranscribesSpokenEnglish)
{
    const std::vector<float> spoken = speechsamples::spokenSamples(QString::fromLatin1(kSentence));
    ASSERT_GT(spoken.size(), 16000u);
    const std::unique_ptr<Recognizer> recognizer = runtime->createRecognizer(speechsamples::recognizerFolder(), 2);
    const base::Json result = base::Json::parse(recognizer->recognize(spoken, 16000));
    const QString text = QString::fromStdString(result.value("text", std::string()));
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kSentence), text), 0.7) << text.toStdString();
    // The same recogniser serves segment after segment.
    const base::Json again = base::Json::parse(recognizer->recognize(spoken, 16000));
    EXPECT_EQ(again.value("text", std::string()), result.value("text", std::string()));
}

TEST_F(SpeechToolkit, MissingModelsFailWithTheToolkitsTexts)
{
    EXPECT_EQ(failureText([&] { runtime->createRecognizer(QStringLiteral("/nonexistent/moonshine-tiny-en"), 1); }),
              QStringLiteral("Failed to create offline recognizer. Please check your config"));
    // No typing-sound model ships; the tagger fails as the toolkit does for a missing model.
    EXPECT_EQ(failureText([&] {
                  runtime->createAudioTagger(speechsamples::speechDataDir()
                                             + QStringLiteral("/speech/tagging-ced-small/model.onnx"));
              }),
              QStringLiteral("Failed to create audio tagging. Please check your config"));
}

TEST_F(SpeechToolkit, EngineTurnsSpeechIntoATimedTranscriptAndNothingElseIntoAny)
{
    const std::vector<float> spoken = speechsamples::spokenSamples(QString::fromLatin1(kSentence));
    ASSERT_GT(spoken.size(), 16000u);
    std::vector<SpeechSegment> heard;
    std::vector<ModelLoaded> loaded;
    std::vector<WorkerLoss> losses;
    SpeechEngineConfig config{speechsamples::vadModel(),
                              speechsamples::speechDataDir() + QStringLiteral("/speech/tagging-ced-small/model.onnx"),
                              speechsamples::recognizerFolder(), true, true, 2};
    SpeechEngine engine(runtime, config, [&](EngineMessage m) {
        if (auto* s = std::get_if<SpeechSegment>(&m))
            heard.push_back(*s);
        else if (auto* l = std::get_if<ModelLoaded>(&m))
            loaded.push_back(*l);
        else if (auto* w = std::get_if<WorkerLoss>(&m))
            losses.push_back(*w);
    });

    // A steady tone after a quiet hum is no speech; it is loud enough for the typing
    // check, which tries its tagger.
    std::vector<float> tone = speechsamples::toneSamples(50, 2, 0.002f);
    const std::vector<float> loud = speechsamples::toneSamples(440, 4);
    tone.insert(tone.end(), loud.begin(), loud.end());
    feed(engine, tone, startMs);
    EXPECT_TRUE(heard.empty());

    feed(engine, spoken, startMs + 10'000);
    engine.flushSpeechEngine();
    ASSERT_EQ(heard.size(), 1u);
    QString text;
    for (const SpeechSegment& segment : heard)
        text += segment.text + QLatin1Char(' ');
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kSentence), text), 0.7) << text.toStdString();
    // The segment reaches back about a second before the speech began, 3 s into the stream.
    const std::int64_t speechStartMs = startMs + 10'000 + 3000;
    EXPECT_GE(heard.front().startMs, speechStartMs - 1500);
    EXPECT_LE(heard.front().startMs, speechStartMs);
    const std::int64_t speechEndMs = speechStartMs + static_cast<std::int64_t>(spoken.size()) / 16;
    EXPECT_GE(heard.back().endMs, speechEndMs);
    EXPECT_LE(heard.back().endMs, speechEndMs + 2000);
    EXPECT_EQ(heard.front().pcm.size(), (heard.front().endMs - heard.front().startMs) * 32);

    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].model, QStringLiteral("moonshine"));
    // The tagger was tried once; speech went on without it.
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0], (WorkerLoss{QStringLiteral("typing"),
                                     QStringLiteral("Failed to create audio tagging. Please check your config")}));

    // Silence alone opens no segment.
    for (int i = 0; i < 50; ++i)
        engine.acceptPcm(std::vector<float>(1600, 0.0f), startMs + 40'000 + i * 100);
    engine.flushSpeechEngine();
    EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
