#include "platform/screen_capture_scale.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// How much of each source pixel one output pixel covers. Measured in units of
// 1/outputs of a source pixel, so every weight is an integer and the weights
// of one output pixel add up to `inputs`.
struct Coverage {
    std::vector<int> first;  // first source pixel of each output pixel
    std::vector<int> count;  // source pixels it touches
    std::vector<std::uint32_t> offset;  // into weights
    std::vector<std::uint32_t> weights;
};

Coverage coverageOf(int inputs, int outputs)
{
    Coverage coverage;
    coverage.first.resize(outputs);
    coverage.count.resize(outputs);
    coverage.offset.resize(outputs);
    for (int i = 0; i < outputs; ++i) {
        // Output pixel i spans [i * inputs, (i + 1) * inputs) and source pixel s
        // spans [s * outputs, (s + 1) * outputs) on the common scale.
        const std::int64_t begin = std::int64_t(i) * inputs;
        const std::int64_t end = begin + inputs;
        const int firstSource = static_cast<int>(begin / outputs);
        const int lastSource = static_cast<int>((end - 1) / outputs);
        coverage.first[i] = firstSource;
        coverage.count[i] = lastSource - firstSource + 1;
        coverage.offset[i] = static_cast<std::uint32_t>(coverage.weights.size());
        for (int s = firstSource; s <= lastSource; ++s) {
            const std::int64_t sourceBegin = std::int64_t(s) * outputs;
            const std::int64_t overlap = std::min(end, sourceBegin + outputs) - std::max(begin, sourceBegin);
            coverage.weights.push_back(static_cast<std::uint32_t>(overlap));
        }
    }
    return coverage;
}

}  // namespace

QByteArray averageScalePixels(const unsigned char* source, int width, int height, std::size_t stride,
                              int outputWidth, int outputHeight)
{
    if (width < 1 || height < 1 || outputWidth < 1 || outputHeight < 1 || outputWidth > width
        || outputHeight > height || stride < std::size_t(width) * 4)
        throw std::invalid_argument("cannot scale " + std::to_string(width) + "x" + std::to_string(height)
                                    + " pixels to " + std::to_string(outputWidth) + "x"
                                    + std::to_string(outputHeight));
    const Coverage columns = coverageOf(width, outputWidth);
    const Coverage rows = coverageOf(height, outputHeight);

    // Each source row is narrowed once into channel sums of at most
    // 255 * width; a row that two output rows share is kept for the second.
    const std::size_t rowValues = std::size_t(outputWidth) * 4;
    std::vector<std::uint32_t> narrowed(rowValues);
    int narrowedRow = -1;
    std::vector<std::uint64_t> sums(rowValues);
    QByteArray output(static_cast<qsizetype>(rowValues * outputHeight), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    const std::uint64_t total = std::uint64_t(width) * std::uint64_t(height);

    const auto narrow = [&](int sourceRow) {
        if (sourceRow == narrowedRow)
            return;
        const unsigned char* line = source + std::size_t(sourceRow) * stride;
        for (int x = 0; x < outputWidth; ++x) {
            const unsigned char* pixel = line + std::size_t(columns.first[x]) * 4;
            const std::uint32_t* weight = columns.weights.data() + columns.offset[x];
            std::uint32_t channel[4] = {0, 0, 0, 0};
            for (int c = 0; c < columns.count[x]; ++c, pixel += 4) {
                channel[0] += weight[c] * pixel[0];
                channel[1] += weight[c] * pixel[1];
                channel[2] += weight[c] * pixel[2];
                channel[3] += weight[c] * pixel[3];
            }
            std::copy(channel, channel + 4, narrowed.data() + std::size_t(x) * 4);
        }
        narrowedRow = sourceRow;
    };

    for (int y = 0; y < outputHeight; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < rows.count[y]; ++r) {
            narrow(rows.first[y] + r);
            const std::uint64_t rowWeight = rows.weights[rows.offset[y] + r];
            for (std::size_t k = 0; k < rowValues; ++k)
                sums[k] += rowWeight * narrowed[k];
        }
        // The weights of one output pixel add up to width * height; halves round up.
        unsigned char* target = out + std::size_t(y) * rowValues;
        for (std::size_t k = 0; k < rowValues; ++k)
            target[k] = static_cast<unsigned char>((sums[k] * 2 + total) / (total * 2));
    }
    return output;
}

}  // namespace platform
