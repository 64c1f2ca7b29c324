#include "monitor/speech_engine.h"

#include "speech_samples.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

// The real voice detector of the toolkit, with a recogniser that only records the
// segments it is given (no recognition model is installed).
struct RealVadRuntime final : SpeechRuntime {
    explicit RealVadRuntime(std::shared_ptr<SpeechRuntime> real)
        : toolkit(std::move(real))
    {
    }
    std::unique_ptr<VoiceDetector> createVoiceDetector(const VoiceDetectorSettings& settings) override
    {
        return toolkit->createVoiceDetector(settings);
    }
    struct Recording final : Recognizer {
        explicit Recording(RealVadRuntime& r)
            : runtime(r)
        {
        }
        std::string recognize(const std::vector<float>& samples, int) override
        {
            runtime.segments.push_back(samples.size());
            return R"({"text":"<|en|> heard ","lang":"<|en|>"})";
        }
        RealVadRuntime& runtime;
    };
    std::unique_ptr<Recognizer> createRecognizer(const QString&, int) override
    {
        return std::make_unique<Recording>(*this);
    }
    std::unique_ptr<AudioTagger> createAudioTagger(const QString& model) override
    {
        return toolkit->createAudioTagger(model);
    }
    std::shared_ptr<SpeechRuntime> toolkit;
    std::vector<std::size_t> segments;
};

TEST(SpeechVad, RealDetectorCutsSpokenSentencesAndIgnoresSilence)
{
    if (!speechsamples::speechFilesPresent())
        GTEST_SKIP() << "speech libraries missing: run scripts/install-speech";
    const std::vector<float> spoken =
        speechsamples::spokenSamples(QStringLiteral("The answer to question three is option B."));
    ASSERT_GT(spoken.size(), 16000u);

    auto runtime = std::make_shared<RealVadRuntime>(loadSpeechRuntime(speechsamples::speechLibraries()));
    std::vector<SpeechSegment> heard;
    SpeechEngineConfig config{speechsamples::vadModel(), {}, {}, true, false, 1};
    SpeechEngine engine(runtime, config, [&heard](EngineMessage m) {
        if (auto* s = std::get_if<SpeechSegment>(&m))
            heard.push_back(*s);
    });
    // 3 s of silence, the sentence, 3 s of silence, in 100 ms chunks arriving on time.
    std::vector<float> stream(48000, 0.0f);
    stream.insert(stream.end(), spoken.begin(), spoken.end());
    stream.insert(stream.end(), 48000, 0.0f);
    const std::int64_t startMs = 1'700'000'000'000;
    for (std::size_t at = 0; at < stream.size(); at += 1600) {
        const std::size_t end = std::min(stream.size(), at + 1600);
        engine.acceptPcm(std::vector<float>(stream.begin() + at, stream.begin() + end),
                         startMs + static_cast<std::int64_t>(end) * 1000 / 16000);
    }
    ASSERT_GE(heard.size(), 1u);
    // The segment reaches back about a second before the speech began at 3 s.
    EXPECT_GE(heard.front().startMs, startMs + 1500);
    EXPECT_LE(heard.front().startMs, startMs + 2600);
    const std::int64_t speechEndMs = startMs + 3000 + static_cast<std::int64_t>(spoken.size()) / 16;
    EXPECT_GE(heard.back().endMs, speechEndMs);
    EXPECT_LE(heard.back().endMs, speechEndMs + 2000);
    EXPECT_EQ(heard.front().text, QStringLiteral("heard"));

    // Silence alone opens no segment.
    const auto before = runtime->segments.size();
    for (int i = 0; i < 50; ++i)
        engine.acceptPcm(std::vector<float>(1600, 0.0f), startMs + 20000 + i * 100);
    engine.flushSpeechEngine();
    EXPECT_EQ(runtime->segments.size(), before);
}

}  // namespace
