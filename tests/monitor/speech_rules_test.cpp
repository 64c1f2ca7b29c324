#include "monitor/speech_rules.h"

#include "monitor/audio_clip.h"
#include "monitor/audio_monitor.h"
#include "session/session_descriptor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace monitor;

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(AnalyzeTranscript, AnswerPatternsInEveryLanguage)
{
    struct Case {
        const char* transcript;
        QStringList phrases;
    };
    const Case cases[] = {
        {"The answer is obviously B", {u("The answer is")}},
        {"for question number 12 and then question 4", {u("question number 12")}},
        {"q7 please", {u("q7")}},
        {"I pick option c.", {u("option c")}},
        {"optional cheese", {}},
        {"number 3 is right", {u("number 3 is")}},
        {"答案是三", {u("答案是")}},
        {"第 十二 题怎么做", {u("第 十二 题")}},
        {"我选B吧", {u("选B")}},
        {"选Bob", {}},
        {"C选项", {u("C选项")}},
        {"正解は２", {u("正解は")}},
        {"問3から", {u("問3")}},
        {"選択肢Dです", {u("選択肢D")}},
        {"정답은 3", {u("정답은")}},
        {"대답은 없다", {}},
        {"답은 2", {u("답은")}},
        {"5번 문제", {u("5번 문제")}},
        {"보기 A", {u("보기 A")}},
        {"the weather is nice", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyzeTranscript(u(c.transcript), {}).answerWords, c.phrases) << c.transcript;
}

TEST(AnalyzeTranscript, OnePhrasePerPatternInPatternOrderAndKeywordsInDescriptorOrder)
{
    const auto findings = analyzeTranscript(u("The answer is C. Then the answer was D, question 3, answer c."),
                                            {u("photosynthesis"), u("answer"), u("then")});
    EXPECT_EQ(findings.keywords, (QStringList{u("answer"), u("then")}));
    EXPECT_EQ(findings.answerWords, (QStringList{u("The answer is"), u("question 3"), u("answer c")}));
}

TEST(SpeechRules, SpeechAsContext)
{
    session::SessionDescriptor d;
    EXPECT_FALSE(speechAsContext(d));
    d.accommodation = base::Json::parse(R"({"speechAsContext": true})");
    EXPECT_TRUE(speechAsContext(d));
    d.accommodation = base::Json::parse(R"({"speechAsContext": "true"})");
    EXPECT_FALSE(speechAsContext(d));
}

TEST(SpeechRules, SpeakerActivityCountsReadingsUpToHundredMsAfterTheEnd)
{
    const std::vector<SpeakerLevel> history = {
        {999, 0.9}, {1000, 0.5}, {1500, 0.01}, {2000, 0.02}, {2100, 0.5}, {2101, 0.9}};
    EXPECT_DOUBLE_EQ(speakerActivity(history, 1000, 2000), 0.75);
    EXPECT_DOUBLE_EQ(speakerActivity(history, 5000, 6000), 0.0);
    EXPECT_DOUBLE_EQ(speakerActivity({}, 0, 10), 0.0);
}

TEST(SpeechRules, ModelVerdictRouting)
{
    TranscriptFindings findings{{u("calculus")}, {}};
    const auto flagged = routeModelVerdict(u("answers"), findings);
    EXPECT_EQ(flagged.severity, session::Severity::Flag);
    EXPECT_EQ(base::compactJson(flagged.data), R"({"keywords":["calculus"],"model":"answers"})");
    for (const char* verdict : {"topic", "unrelated", "error"})
        EXPECT_EQ(routeModelVerdict(u(verdict), findings).severity, session::Severity::Context);
    EXPECT_EQ(base::compactJson(audioRateData(16000)), "{}");
    EXPECT_EQ(base::compactJson(audioRateData(8000)), R"({"audioRate":8000})");
}

TEST(SpeechRules, TypingWithoutKeys)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> ticks;
        std::vector<SoundStretch> stretches;
        std::vector<SoundStretch> expected;
    };
    const Case cases[] = {
        {"empty", {1}, {}, {}},
        {"merged at 1500 ms", {}, {{3000, 3600}, {0, 500}, {2000, 2500}}, {{0, 3600}}},
        {"apart at 1501 ms", {}, {{0, 600}, {2101, 3200}}, {{2101, 3200}}},
        {"999 ms dropped", {}, {{0, 999}}, {}},
        {"1000 ms kept", {}, {{0, 1000}}, {{0, 1000}}},
        {"key 1000 ms before explains", {4000}, {{5000, 6000}}, {}},
        {"key 1001 ms before does not", {3999}, {{5000, 6000}}, {{5000, 6000}}},
        {"key 1000 ms after explains", {7000}, {{5000, 6000}}, {}},
        {"key 1001 ms after does not", {7001, 1}, {{5000, 6000}}, {{5000, 6000}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(typingWithoutKeys(c.ticks, c.stretches), c.expected) << c.name;
}

std::uint32_t u32(const QByteArray& bytes, int offset)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

std::uint16_t u16(const QByteArray& bytes, int offset)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

QByteArray sinePcm(int samples)
{
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(std::lround(12000 * std::sin(i * 0.05)));
        pcm.append(static_cast<char>(value & 0xff));
        pcm.append(static_cast<char>((value >> 8) & 0xff));
    }
    return pcm;
}

// A plain IMA ADPCM decoder, to see that the samples come back.
std::vector<int> decodeAdpcm(const QByteArray& wav, int blockBytes, int samplesPerBlock, int count)
{
    static const int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    static const int steps[89] = {
        7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88,
        97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658,
        724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
        4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818,
        18500, 20350, 22385, 24623, 27086, 29794, 32767};
    std::vector<int> out;
    for (int block = 60; block < wav.size(); block += blockBytes) {
        int predicted = static_cast<std::int16_t>(u16(wav, block));
        int index = static_cast<unsigned char>(wav[block + 2]);
        out.push_back(predicted);
        for (int i = 0; i < (samplesPerBlock - 1); ++i) {
            const int byte = static_cast<unsigned char>(wav[block + 4 + i / 2]);
            const int code = i % 2 == 0 ? byte & 15 : byte >> 4;
            const int step = steps[index];
            int diff = step >> 3;
            if (code & 4)
                diff += step;
            if (code & 2)
                diff += step >> 1;
            if (code & 1)
                diff += step >> 2;
            predicted = std::clamp(predicted + ((code & 8) ? -diff : diff), -32768, 32767);
            index = std::clamp(index + indexTable[code], 0, 88);
            out.push_back(predicted);
        }
    }
    out.resize(static_cast<std::size_t>(count));
    return out;
}

TEST(EncodeAdpcmWav, HeaderAndBlockCounts)
{
    struct Case {
        int samples;
        int rate;
        int blocks;
        std::uint32_t count;
    };
    for (const Case c : {Case{0, 16000, 0, 0}, Case{1017, 16000, 1, 1017}, Case{1018, 16000, 2, 1018},
                         Case{1017, 8000, 2, 508}, Case{1010, 8000, 1, 505}}) {
        const QByteArray wav = encodeAdpcmWav(sinePcm(c.samples), c.rate);
        const int blockBytes = c.rate == 16000 ? 512 : 256;
        SCOPED_TRACE(c.samples);
        ASSERT_EQ(wav.size(), 60 + c.blocks * blockBytes);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(u32(wav, 4), std::uint32_t(c.blocks * blockBytes + 52));
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(wav, 16), 20u);
        EXPECT_EQ(u16(wav, 20), 17);
        EXPECT_EQ(u16(wav, 22), 1);
        EXPECT_EQ(u32(wav, 24), std::uint32_t(c.rate));
        EXPECT_EQ(u32(wav, 28), c.rate == 16000 ? 8055u : 4055u);
        EXPECT_EQ(u16(wav, 32), blockBytes);
        EXPECT_EQ(u16(wav, 34), 4);
        EXPECT_EQ(u16(wav, 36), 2);
        EXPECT_EQ(u16(wav, 38), c.rate == 16000 ? 1017 : 505);
        EXPECT_EQ(wav.mid(40, 4), "fact");
        EXPECT_EQ(u32(wav, 44), 4u);
        EXPECT_EQ(u32(wav, 48), c.count);
        EXPECT_EQ(wav.mid(52, 4), "data");
        EXPECT_EQ(u32(wav, 56), std::uint32_t(c.blocks * blockBytes));
    }
    EXPECT_EQ(encodeAdpcmWav(QByteArray(), 16000).size(), 60);
    EXPECT_THROW(encodeAdpcmWav(QByteArray(), 44100), base::Error);
}

TEST(EncodeAdpcmWav, SamplesDecodeCloseToTheInput)
{
    const QByteArray pcm = sinePcm(3000);
    const QByteArray wav = encodeAdpcmWav(pcm, 16000);
    const std::vector<int> decoded = decodeAdpcm(wav, 512, 1017, 3000);
    const auto* b = reinterpret_cast<const unsigned char*>(pcm.constData());
    // The first sample of each block is stored exactly; the step index carries over.
    EXPECT_EQ(decoded[1017], static_cast<std::int16_t>(b[2034] | (b[2035] << 8)));
    EXPECT_NE(static_cast<unsigned char>(wav[60 + 512 + 2]), 0);
    for (int i = 100; i < 3000; ++i)
        EXPECT_NEAR(decoded[i], static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8)), 400) << i;
    const QByteArray halved = encodeAdpcmWav(pcm, 8000);
    const std::vector<int> decodedHalf = decodeAdpcm(halved, 256, 505, 1500);
    for (int i = 50; i < 1500; ++i) {
        const int a = static_cast<std::int16_t>(b[4 * i] | (b[4 * i + 1] << 8));
        const int c = static_cast<std::int16_t>(b[4 * i + 2] | (b[4 * i + 3] << 8));
        EXPECT_NEAR(decodedHalf[i], (a + c) / 2, 800) << i;
    }
}

}  // namespace
