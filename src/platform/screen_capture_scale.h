#pragma once

#include <QByteArray>

#include <cstddef>

namespace platform {

// Narrows a picture of 4-byte pixels by area averaging: each output pixel is
// the average of the source pixels it covers, partly covered ones weighted by
// the part covered. `stride` is the source's bytes per row. The output has no
// row padding. Sizes must be positive and no larger than the source's.
QByteArray averageScalePixels(const unsigned char* source, int width, int height, std::size_t stride,
                              int outputWidth, int outputHeight);

}  // namespace platform
