#include "monitor/speech_engine.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace monitor;

namespace {

// Hears speech in any window louder than 0.05 RMS.
class EnergyDetector final : public VoiceDetector {
public:
    void acceptWaveform(const float* samples, int count) override
    {
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += samples[i] * samples[i];
        m_speech = std::sqrt(sum / count) > 0.05;
    }
    bool detected() override { return m_speech; }
    void discardSegments() override {}

private:
    bool m_speech = false;
};

struct FakeRuntime final : SpeechRuntime {
    std::unique_ptr<VoiceDetector> createVoiceDetector(const VoiceDetectorSettings& settings) override
    {
        vadSettings = settings;
        if (failVad)
            throw base::Error(QStringLiteral("Failed to create vad. Please check your config"));
        return std::make_unique<EnergyDetector>();
    }

    struct FakeRecognizer final : Recognizer {
        explicit FakeRecognizer(FakeRuntime& r)
            : runtime(r)
        {
        }
        std::string recognize(const std::vector<float>& samples, int rate) override
        {
            runtime.recognized.push_back(samples.size());
            EXPECT_EQ(rate, 16000);
            return runtime.answer;
        }
        FakeRuntime& runtime;
    };
    std::unique_ptr<Recognizer> createRecognizer(const QString& folder, int threads) override
    {
        recognizerFolder = folder;
        recognizerThreads = threads;
        return std::make_unique<FakeRecognizer>(*this);
    }

    // Scores typing by the loudest sample of the stretch's last second.
    struct FakeTagger final : AudioTagger {
        explicit FakeTagger(FakeRuntime& r)
            : runtime(r)
        {
        }
        std::vector<AudioTagEvent> compute(const std::vector<float>& samples, int, int topK) override
        {
            ++runtime.taggings;
            EXPECT_EQ(topK, 30);
            float peak = 0;
            for (std::size_t i = samples.size() > 16000 ? samples.size() - 16000 : 0; i < samples.size(); ++i)
                peak = std::max(peak, std::fabs(samples[i]));
            return {{0, 0.9f}, {385, peak}, {384, peak / 2}};
        }
        FakeRuntime& runtime;
    };
    std::unique_ptr<AudioTagger> createAudioTagger(const QString& model) override
    {
        taggerModel = model;
        return std::make_unique<FakeTagger>(*this);
    }

    bool failVad = false;
    VoiceDetectorSettings vadSettings;
    QString recognizerFolder;
    int recognizerThreads = 0;
    QString taggerModel;
    std::string answer = R"({"text":"<|en|><|NEUTRAL|><|Speech|><|woitn|> hello there ","lang":"<|en|>"})";
    std::vector<std::size_t> recognized;
    int taggings = 0;
};

constexpr std::int64_t kBaseMs = 1'700'000'000'000;

class SpeechEngineTest : public ::testing::Test {
protected:
    void make(bool speech, bool typing)
    {
        SpeechEngineConfig config{QStringLiteral("/m/vad.onnx"), QStringLiteral("/m/tagging/model.onnx"),
                                  QStringLiteral("/m/rec"), speech, typing, 2};
        engine = std::make_unique<SpeechEngine>(runtime, config, [this](EngineMessage m) { out.push_back(m); });
    }

    // Feeds `seconds` of a constant level in 100 ms chunks, arriving on time.
    void feed(double seconds, float level)
    {
        const int chunks = static_cast<int>(std::lround(seconds * 10));
        for (int i = 0; i < chunks; ++i) {
            std::vector<float> chunk(1600);
            for (std::size_t j = 0; j < chunk.size(); ++j)
                chunk[j] = (j % 2 ? level : -level);
            fed += 1600;
            engine->acceptPcm(chunk, kBaseMs + fed * 1000 / 16000 + lateMs);
        }
    }

    template <typename T>
    std::vector<T> messages() const
    {
        std::vector<T> found;
        for (const auto& m : out)
            if (auto* p = std::get_if<T>(&m))
                found.push_back(*p);
        return found;
    }

    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::unique_ptr<SpeechEngine> engine;
    std::vector<EngineMessage> out;
    std::int64_t fed = 0;
    std::int64_t lateMs = 0;
};

TEST(SpeechEngineHelpers, PcmConversionAndCleaning)
{
    const QByteArray pcm = floatToPcm16({0.5f, -1.0f, 2.0f, -2.0f, 0.00001526f});
    const std::vector<float> back = pcm16ToFloat(pcm);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(std::lround(back[0] * 32768), 16384);  // 16383.5 rounds away from zero
    EXPECT_EQ(std::lround(back[1] * 32768), -32767);
    EXPECT_EQ(std::lround(back[2] * 32768), 32767);
    EXPECT_EQ(std::lround(back[3] * 32768), -32768);
    EXPECT_EQ(std::lround(back[4] * 32768), 1);
    EXPECT_EQ(cleanTranscript(QStringLiteral("<|zh|><|HAPPY|><|Speech|><|withitn|>  答案是B。 ")),
              QStringLiteral("答案是B。"));
    EXPECT_EQ(cleanTranscript(QStringLiteral("<|en|><|EMO_UNKNOWN|>")), QString());
    EXPECT_EQ(cleanLanguage(QStringLiteral("<|ko|>")), QStringLiteral("ko"));
}

TEST(SpeechEngineHelpers, VoicedPartCutsQuietEndsOnly)
{
    std::vector<float> segment(16000, 0.001f);           // a quiet second
    segment.insert(segment.end(), 8000, 0.2f);            // half a second of voice
    segment.insert(segment.end(), 1600, 0.001f);          // a pause
    segment.insert(segment.end(), 3200, -0.1f);           // more voice
    segment.insert(segment.end(), 11200, 0.0f);           // the hangover
    const std::vector<float> voiced = voicedPart(segment);
    ASSERT_EQ(voiced.size(), 2400u + 8000 + 1600 + 3200 + 2400);
    EXPECT_FLOAT_EQ(voiced.front(), 0.001f);
    EXPECT_FLOAT_EQ(voiced[2400], 0.2f);
    EXPECT_FLOAT_EQ(voiced.back(), 0.0f);
    // Nothing stands out: all of it.
    EXPECT_EQ(voicedPart(std::vector<float>(16000, 0.001f)).size(), 16000u);
    EXPECT_TRUE(voicedPart({}).empty());
}

TEST_F(SpeechEngineTest, VoiceDetectorSettingsAndCreationFailure)
{
    make(true, false);
    EXPECT_EQ(runtime->vadSettings.model, QStringLiteral("/m/vad.onnx"));
    EXPECT_EQ(runtime->vadSettings.windowSize, 512);
    EXPECT_FLOAT_EQ(runtime->vadSettings.threshold, 0.5f);
    EXPECT_FLOAT_EQ(runtime->vadSettings.maxSpeechDuration, 60.0f);
    runtime->failVad = true;
    EXPECT_THROW(make(false, true), base::Error);
    runtime->vadSettings = {};
    make(false, false);  // nothing on: no detector needed
    EXPECT_TRUE(runtime->vadSettings.model.isEmpty());
}

TEST_F(SpeechEngineTest, SpeechSegmentHasOneSecondPreRollAndHangover)
{
    make(true, false);
    // Speech from sample 48128 (a window boundary) for 1 s; chunks of 1600 do not
    // align with windows, so feed exactly.
    std::vector<float> silence(48128, 0.0f);
    fed = 48128;
    engine->acceptPcm(silence, kBaseMs + fed * 1000 / 16000);
    feed(1.0, 0.3f);
    feed(3.0, 0.0f);
    const auto speech = messages<SpeechSegment>();
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(runtime->recognizerFolder, QStringLiteral("/m/rec"));
    EXPECT_EQ(runtime->recognizerThreads, 2);
    // The first speech window ends at 48640; the segment starts 16512 before it.
    EXPECT_EQ(speech[0].startMs, kBaseMs + 32128 * 1000 / 16000);
    EXPECT_EQ(speech[0].text, QStringLiteral("hello there"));
    EXPECT_EQ(speech[0].lang, QStringLiteral("en"));
    EXPECT_EQ(speech[0].pcm.size() / 2, speech[0].endMs * 16 - speech[0].startMs * 16);
    // 1 s pre-roll, 1 s speech, about 0.7 s hangover.
    const auto samples = speech[0].pcm.size() / 2;
    EXPECT_GT(samples, 16512 + 16000 + 11200);
    EXPECT_LT(samples, 16512 + 16000 + 11200 + 2 * 1600);
    // The recogniser hears the second of speech with 150 ms on either side.
    ASSERT_EQ(runtime->recognized.size(), 1u);
    EXPECT_NEAR(static_cast<double>(runtime->recognized[0]), 16000 + 2 * 2400, 2 * 320);
    const auto loaded = messages<ModelLoaded>();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].model, QStringLiteral("moonshine"));
}

TEST_F(SpeechEngineTest, ShortBurstIsTranscribedButTagsAloneSendNothing)
{
    make(true, false);
    runtime->answer = R"({"text":"<|nospeech|><|EMO_UNKNOWN|><|Event_UNK|><|woitn|>","lang":"<|nospeech|>"})";
    feed(0.5, 0.0f);
    feed(0.3, 0.3f);
    feed(2.0, 0.0f);
    ASSERT_EQ(runtime->recognized.size(), 1u);
    EXPECT_GT(runtime->recognized[0], 8000u);
    EXPECT_TRUE(messages<SpeechSegment>().empty());
}

TEST_F(SpeechEngineTest, LongSpeechIsCutAtTwentyFiveSecondsWithOverlap)
{
    make(true, false);
    feed(40.0, 0.3f);
    auto speech = messages<SpeechSegment>();
    ASSERT_EQ(speech.size(), 1u);
    const auto first = speech[0].pcm.size() / 2;
    EXPECT_GT(first, 400000);
    EXPECT_LE(first, 400000 + 1600 + 512);
    engine->flushSpeechEngine();
    speech = messages<SpeechSegment>();
    ASSERT_EQ(speech.size(), 2u);
    // The next segment reaches back one second before its first window.
    EXPECT_LT(speech[1].startMs, speech[0].endMs);
    EXPECT_GE(speech[0].endMs - speech[1].startMs, 1000);
    EXPECT_EQ(speech[1].endMs, kBaseMs + 40000);
}

TEST_F(SpeechEngineTest, TimesFollowTheNewestChunk)
{
    make(true, false);
    feed(1.0, 0.3f);
    lateMs = 500;  // the next chunks arrive half a second late
    feed(2.0, 0.0f);
    const auto speech = messages<SpeechSegment>();
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(speech[0].startMs, kBaseMs + 500);
    EXPECT_EQ(engine->timeBase(), kBaseMs + 500);
}

TEST_F(SpeechEngineTest, ReadRingCutsOffWhatTheRingNoLongerHolds)
{
    make(false, false);
    std::vector<float> chunk(400000);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<float>(i);
    std::vector<float> first(10, 0.0f);
    engine->acceptPcm(first, 0);
    EXPECT_EQ(engine->readRing(-5, 3), std::vector<float>(8, 0.0f));
    engine->acceptPcm(chunk, 0);
    const auto all = engine->readRing(0, engine->total());
    ASSERT_EQ(all.size(), 320000u);
    EXPECT_EQ(all.front(), 80000.0f);  // sample 80010, the 80000th of the chunk
    EXPECT_EQ(all.back(), 399999.0f);
    EXPECT_TRUE(engine->readRing(500000, 400000).empty());
}

TEST_F(SpeechEngineTest, SilenceAndHumNeverRunTheTagger)
{
    make(false, true);
    feed(10.0, 0.0f);
    EXPECT_EQ(engine->noiseFloor(), 0.0);
    feed(30.0, 0.02f);  // a floor of 0 is unset: the hum's first second becomes the floor
    EXPECT_EQ(runtime->taggings, 0);
    EXPECT_NEAR(engine->noiseFloor(), 0.02, 0.02 * 0.021);
    feed(1.0, 0.001f);
    EXPECT_NEAR(engine->noiseFloor(), 0.001, 1e-9);
}

TEST_F(SpeechEngineTest, HumAboveAQuietFloorRunsTheTaggerUntilTheFloorClimbs)
{
    make(false, true);
    feed(5.0, 0.001f);
    feed(10.0, 0.02f);
    EXPECT_EQ(runtime->taggings, 10);
    EXPECT_NEAR(engine->noiseFloor(), 0.001 * std::pow(1.02, 10), 1e-6);
    EXPECT_TRUE(messages<TypingSound>().empty());
}

TEST_F(SpeechEngineTest, TypingIsGroupedIntoClips)
{
    make(false, true);
    feed(5.0, 0.001f);
    feed(3.0, 0.3f);   // detections at the checks of seconds 6, 7, 8
    feed(5.0, 0.001f);
    auto clips = messages<TypingSound>();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].startMs, kBaseMs + 5000);
    EXPECT_EQ(clips[0].endMs, kBaseMs + 8000);
    EXPECT_NEAR(clips[0].score, 0.3, 1e-6);
    EXPECT_EQ(clips[0].pcm.size() / 2, (8000 + 500 - 4000) * 16);
    EXPECT_EQ(messages<ModelLoaded>().size(), 1u);
    EXPECT_EQ(runtime->taggerModel, QStringLiteral("/m/tagging/model.onnx"));

    out.clear();
    feed(1.0, 0.3f);
    feed(1.0, 0.001f);  // one quiet check does not close the clip
    feed(1.0, 0.3f);
    feed(2.0, 0.001f);  // the second quiet check, 2 s after the detection, does
    feed(1.0, 0.3f);
    engine->flushSpeechEngine();
    clips = messages<TypingSound>();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].endMs - clips[0].startMs, 3000);
    EXPECT_EQ(clips[1].endMs - clips[1].startMs, 1000);
}

TEST_F(SpeechEngineTest, TypingClipAudioStartsNoEarlierThanTheStream)
{
    make(false, true);
    feed(1.0, 0.001f);
    feed(1.0, 0.3f);
    engine->flushSpeechEngine();
    const auto clips = messages<TypingSound>();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].startMs, kBaseMs + 1000);
    EXPECT_EQ(clips[0].pcm.size() / 2, 32000);  // from sample 0 up to the end of what was heard
}

}  // namespace
