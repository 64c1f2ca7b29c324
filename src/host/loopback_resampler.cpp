#include "host/loopback_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace host {

namespace {

float sampleAt(const std::uint8_t* p, platform::LoopbackFormat::Sample sample)
{
    using Sample = platform::LoopbackFormat::Sample;
    switch (sample) {
    case Sample::Float32: {
        float value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    case Sample::Int16:
        return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
    case Sample::Int24: {
        std::int32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
        if (value & 0x800000)
            value -= 0x1000000;
        return static_cast<float>(value) * (1.0f / 8388608.0f);
    }
    case Sample::Int32: {
        std::int32_t value;
        std::memcpy(&value, p, sizeof value);
        return static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
    }
    }
    return 0;
}

}  // namespace

std::vector<float> mixToMono(const std::uint8_t* frames, std::size_t frameCount, const platform::LoopbackFormat& format)
{
    std::vector<float> mono(frameCount);
    const int channels = std::max(format.channels, 1);
    const std::size_t step = static_cast<std::size_t>(format.bitsPerSample / 8);
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        const std::uint8_t* p = frames + frame * static_cast<std::size_t>(format.blockAlign);
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += sampleAt(p + static_cast<std::size_t>(channel) * step, format.sample);
        mono[frame] = sum / static_cast<float>(channels);
    }
    return mono;
}

double LoopbackResampler::Biquad::run(double x)
{
    // Transposed direct form II.
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

LoopbackResampler::LoopbackResampler(int samplesPerSecond)
    : m_filterOn(samplesPerSecond > kLoopbackRate)
    , m_ratio(static_cast<double>(samplesPerSecond) / kLoopbackRate)
{
    if (!m_filterOn)
        return;
    // Two sections with Q 0.5412 and 1.3066 (the divisors are 2Q) make the fourth-order
    // Butterworth response at 7 kHz.
    const double w0 = 2 * std::numbers::pi * 7000.0 / samplesPerSecond;
    const double divisors[2] = {1.0824, 2.6132};
    for (int i = 0; i < 2; ++i) {
        const double alpha = std::sin(w0) / divisors[i];
        const double n = 1 + alpha;
        Biquad& section = m_sections[i];
        section.b0 = (1 - std::cos(w0)) / 2 / n;
        section.b1 = (1 - std::cos(w0)) / n;
        section.b2 = section.b0;
        section.a1 = -2 * std::cos(w0) / n;
        section.a2 = (1 - alpha) / n;
    }
}

void LoopbackResampler::resampleTo16k(const float* mono, std::size_t count, std::vector<std::int16_t>& pending)
{
    if (count == 0)
        return;
    m_filtered.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (m_filterOn) {
            const float first = static_cast<float>(m_sections[0].run(mono[i]));
            m_filtered[i] = static_cast<float>(m_sections[1].run(first));
        } else {
            m_filtered[i] = mono[i];
        }
    }
    const auto length = static_cast<std::int64_t>(count);
    auto i = static_cast<std::int64_t>(std::floor(m_position));
    while (i + 1 < length) {
        const float left = i >= 0 ? m_filtered[static_cast<std::size_t>(i)] : m_previous;
        const float right = m_filtered[static_cast<std::size_t>(i + 1)];
        double v = left + (m_position - static_cast<double>(i)) * (right - left);
        v = std::clamp(v, -1.0, 1.0);
        pending.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0)));
        m_position += m_ratio;
        i = static_cast<std::int64_t>(std::floor(m_position));
    }
    m_position -= static_cast<double>(count);
    m_previous = m_filtered[count - 1];
}

}  // namespace host
