#include "monitor/audio_clip.h"

#include "base/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace monitor {

namespace {

constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

void putU16(QByteArray& out, std::uint32_t value)
{
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

void putU32(QByteArray& out, std::uint32_t value)
{
    putU16(out, value & 0xffff);
    putU16(out, value >> 16);
}

struct AdpcmState {
    int predicted = 0;
    int index = 0;

    int encode(int sample)
    {
        const int step = kStepTable[index];
        int difference = sample - predicted;
        int code = 0;
        if (difference < 0) {
            code = 8;
            difference = -difference;
        }
        int reconstructed = step >> 3;
        if (difference >= step) {
            code |= 4;
            difference -= step;
            reconstructed += step;
        }
        if (difference >= step >> 1) {
            code |= 2;
            difference -= step >> 1;
            reconstructed += step >> 1;
        }
        if (difference >= step >> 2) {
            code |= 1;
            reconstructed += step >> 2;
        }
        predicted += (code & 8) ? -reconstructed : reconstructed;
        predicted = std::clamp(predicted, -32768, 32767);
        index = std::clamp(index + kIndexTable[code & 7], 0, 88);
        return code;
    }
};

}  // namespace

QByteArray encodeAdpcmWav(const QByteArray& pcm, int sampleRate)
{
    if (sampleRate != 16000 && sampleRate != 8000)
        throw base::FormatError(QStringLiteral("sampleRate: must be 16000 or 8000"));
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.constData());
    auto inputSample = [bytes](qsizetype i) {
        return static_cast<int>(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    };
    std::vector<int> samples;
    if (sampleRate == 16000) {
        samples.resize(static_cast<std::size_t>(pcm.size() / 2));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = inputSample(static_cast<qsizetype>(i));
    } else {
        samples.resize(static_cast<std::size_t>(pcm.size() / 4));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (inputSample(2 * i) + inputSample(2 * i + 1)) / 2;  // rounds toward zero
    }
    const int samplesPerBlock = sampleRate == 16000 ? 1017 : 505;
    const int blockBytes = sampleRate == 16000 ? 512 : 256;
    const std::size_t count = samples.size();
    const std::size_t blocks = (count + samplesPerBlock - 1) / samplesPerBlock;
    const auto dataBytes = static_cast<std::uint32_t>(blocks * blockBytes);
    const auto byteRate = static_cast<std::uint32_t>(
        std::lround(static_cast<double>(sampleRate) * blockBytes / samplesPerBlock));

    QByteArray out;
    out.reserve(60 + static_cast<qsizetype>(dataBytes));
    out.append("RIFF", 4);
    putU32(out, dataBytes + 52);
    out.append("WAVEfmt ", 8);
    putU32(out, 20);
    putU16(out, 17);
    putU16(out, 1);
    putU32(out, static_cast<std::uint32_t>(sampleRate));
    putU32(out, byteRate);
    putU16(out, static_cast<std::uint32_t>(blockBytes));
    putU16(out, 4);
    putU16(out, 2);
    putU16(out, static_cast<std::uint32_t>(samplesPerBlock));
    out.append("fact", 4);
    putU32(out, 4);
    putU32(out, static_cast<std::uint32_t>(count));
    out.append("data", 4);
    putU32(out, dataBytes);

    AdpcmState state;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t first = block * samplesPerBlock;
        state.predicted = samples[first];
        putU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(state.predicted)));
        out.append(static_cast<char>(state.index));
        out.append('\0');
        for (int i = 1; i < samplesPerBlock; i += 2) {
            int codes[2];
            for (int half = 0; half < 2; ++half) {
                const std::size_t position = first + i + half;
                codes[half] = state.encode(position < count ? samples[position] : state.predicted);
            }
            out.append(static_cast<char>(codes[0] | (codes[1] << 4)));
        }
    }
    return out;
}

}  // namespace monitor
