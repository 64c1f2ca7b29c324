#include "host/loopback_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using platform::LoopbackFormat;

namespace {

std::vector<float> sine(double frequency, int rate, std::size_t count, double amplitude = 0.5)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

double rms(const std::vector<std::int16_t>& samples, std::size_t from)
{
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from)) / 32767.0;
}

}  // namespace

TEST(LoopbackResampler, OutputCountsAndFilterByRate)
{
    const struct {
        int rate;
        std::size_t frames;
        std::size_t samples;
        bool filtered;
    } cases[] = {
        {48000, 4800, 1600, true},
        {44100, 4410, 1600, true},
        {16000, 1600, 1599, false},  // the last input sample waits for its right neighbour
        {8000, 800, 1599, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        host::LoopbackResampler resampler(c.rate);
        EXPECT_EQ(resampler.isFiltered(), c.filtered);
        EXPECT_DOUBLE_EQ(resampler.ratio(), c.rate / 16000.0);
        std::vector<std::int16_t> out;
        const std::vector<float> in = sine(440, c.rate, c.frames);
        resampler.resampleTo16k(in.data(), in.size(), out);
        EXPECT_NEAR(double(out.size()), double(c.samples), 1.0);
    }
}

TEST(LoopbackResampler, At16kTheInputPassesConvertedAndClamped)
{
    host::LoopbackResampler resampler(16000);
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.25f};
    std::vector<std::int16_t> out;
    resampler.resampleTo16k(in.data(), in.size(), out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 16384, -16384, 32767, -32767, 32767, -32767}));
    // The last sample of a block is the left side of the next block's first interpolation.
    const float next[] = {0.0f};
    resampler.resampleTo16k(next, 1, out);
    EXPECT_EQ(out.back(), 8192);
}

TEST(LoopbackResampler, BlocksCutAnywhereGiveTheSameOutput)
{
    for (int rate : {44100, 48000, 11025}) {
        SCOPED_TRACE(rate);
        const std::vector<float> in = sine(1000, rate, std::size_t(rate) / 2);
        host::LoopbackResampler whole(rate);
        std::vector<std::int16_t> wholeOut;
        whole.resampleTo16k(in.data(), in.size(), wholeOut);

        host::LoopbackResampler pieces(rate);
        std::vector<std::int16_t> piecesOut;
        std::size_t at = 0;
        for (std::size_t size = 1; at < in.size(); size = size * 7 % 997 + 1) {
            const std::size_t count = std::min(size, in.size() - at);
            pieces.resampleTo16k(in.data() + at, count, piecesOut);
            at += count;
        }
        EXPECT_EQ(piecesOut, wholeOut);
    }
}

TEST(LoopbackResampler, TheLowPassKeepsSpeechAndRemovesWhatCannotBeRepresented)
{
    // 1 kHz passes nearly unchanged; 12 kHz (above the 8 kHz limit) is damped more than tenfold.
    for (const auto& [frequency, low, high] : {std::tuple{1000.0, 0.33, 0.38}, std::tuple{12000.0, 0.0, 0.03}}) {
        SCOPED_TRACE(frequency);
        host::LoopbackResampler resampler(48000);
        const std::vector<float> in = sine(frequency, 48000, 48000);
        std::vector<std::int16_t> out;
        resampler.resampleTo16k(in.data(), in.size(), out);
        const double level = rms(out, 1000);  // after the filter has settled
        EXPECT_GE(level, low);
        EXPECT_LE(level, high);
    }
}

TEST(MixToMono, EverySampleFormatAndTheMeanOfTheChannels)
{
    const auto format = [](LoopbackFormat::Sample sample, int bits, int channels) {
        return LoopbackFormat{sample, channels, 48000, bits, bits / 8 * channels};
    };
    std::vector<std::uint8_t> float32(8);
    const float pair[2] = {0.5f, -0.25f};
    std::memcpy(float32.data(), pair, 8);
    const std::vector<std::uint8_t> int16 = {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x80};
    const std::vector<std::uint8_t> int24 = {0x00, 0x00, 0x40, 0x00, 0x00, 0x80};
    const std::vector<std::uint8_t> int32 = {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        LoopbackFormat format;
        std::size_t frames;
        std::vector<float> mono;
    } cases[] = {
        {"float stereo", float32, format(LoopbackFormat::Sample::Float32, 32, 2), 1, {0.125f}},
        {"int16 stereo", int16, format(LoopbackFormat::Sample::Int16, 16, 2), 2, {0.0f, (32767.0f / 32768 - 1) / 2}},
        {"int16 mono", int16, format(LoopbackFormat::Sample::Int16, 16, 1), 4, {0.5f, -0.5f, 32767.0f / 32768, -1.0f}},
        {"int24 mono", int24, format(LoopbackFormat::Sample::Int24, 24, 1), 2, {0.5f, -1.0f}},
        {"int32 stereo", int32, format(LoopbackFormat::Sample::Int32, 32, 2), 1, {0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> mono = host::mixToMono(c.bytes.data(), c.frames, c.format);
        ASSERT_EQ(mono.size(), c.mono.size());
        for (std::size_t i = 0; i < mono.size(); ++i)
            EXPECT_NEAR(mono[i], c.mono[i], 1e-6) << i;
    }
}
