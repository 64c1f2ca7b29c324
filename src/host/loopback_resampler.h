#pragma once

#include "platform/loopback_audio.h"

#include <cstdint>
#include <vector>

namespace host {

// The output rate of the loopback channel.
inline constexpr int kLoopbackRate = 16000;

// One mono sample per frame: the mean of its channels, scaled to [-1, 1).
std::vector<float> mixToMono(const std::uint8_t* frames, std::size_t frameCount, const platform::LoopbackFormat& format);

// Brings one capture's mono samples to 16 kHz 16-bit: a 7 kHz fourth-order Butterworth
// low-pass (two biquads) when the input rate is above 16 kHz, then linear interpolation.
// The read position and the last sample carry over from block to block, so the output does
// not depend on how the input was cut into blocks.
class LoopbackResampler {
public:
    explicit LoopbackResampler(int samplesPerSecond);

    // Appends the output of `count` input samples to `pending`.
    void resampleTo16k(const float* mono, std::size_t count, std::vector<std::int16_t>& pending);

    double ratio() const { return m_ratio; }
    bool isFiltered() const { return m_filterOn; }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x);
    };

    bool m_filterOn;
    Biquad m_sections[2];
    double m_ratio;
    double m_position = 0;
    float m_previous = 0;
    std::vector<float> m_filtered;
};

}  // namespace host
