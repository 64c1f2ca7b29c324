#include "monitor/screenshot_jpeg.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <turbojpeg.h>

using monitor::encodeScreenshotJpeg;

namespace {

// Left half red, right half blue, in blue-green-red-x order with junk in the fourth byte.
QByteArray halves(int width, int height)
{
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            char* pixel = pixels.data() + (qsizetype(y) * width + x) * 4;
            const bool left = x < width / 2;
            pixel[0] = left ? 0 : char(0xFF);
            pixel[1] = 0;
            pixel[2] = left ? char(0xFF) : 0;
            pixel[3] = char(x * 7);
        }
    }
    return pixels;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

Decoded decode(const QByteArray& jpeg)
{
    Decoded decoded;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    EXPECT_EQ(tjDecompressHeader3(handle, data, jpeg.size(), &decoded.width, &decoded.height, &subsampling, &colourspace),
              0);
    decoded.rgb.resize(std::size_t(decoded.width) * decoded.height * 3);
    EXPECT_EQ(tjDecompress2(handle, data, jpeg.size(), decoded.rgb.data(), decoded.width, 0, decoded.height, TJPF_RGB, 0),
              0);
    tjDestroy(handle);
    return decoded;
}

// The frame marker: SOF0 for a baseline JPEG.
bool isBaseline(const QByteArray& jpeg)
{
    return jpeg.contains(QByteArray("\xFF\xC0", 2)) && !jpeg.contains(QByteArray("\xFF\xC2", 2));
}

// First value of the first quantisation table (luminance), which the quality
// scales: the standard table's 16 times 5000/q percent below 50, 200 - 2q above.
int firstQuantValue(const QByteArray& jpeg)
{
    const qsizetype marker = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    return marker < 0 ? -1 : static_cast<unsigned char>(jpeg[marker + 5]);
}

QByteArray encoded(QByteArray pixels, int height, std::optional<int> maxWidth, int width, std::optional<int> quality)
{
    testsupport::ManualLoop loop;
    const base::Future<QByteArray> future = quality ? encodeScreenshotJpeg(std::move(pixels), height, maxWidth, width, *quality)
                                                    : encodeScreenshotJpeg(std::move(pixels), height, maxWidth, width);
    EXPECT_TRUE(loop.runUntilComplete(future));
    return future.result();
}

}  // namespace

TEST(ScreenshotJpeg, NarrowsToTheMaximumWidthAndKeepsTheColours)
{
    const struct {
        int width, height;
        std::optional<int> maxWidth;
        int outWidth, outHeight;
    } cases[] = {
        {3840, 1080, 2048, 2048, 576},
        {640, 480, 640, 640, 480},   // equal: no resize
        {640, 480, 1000, 640, 480},
        {640, 480, std::nullopt, 640, 480},
        {1001, 3, 500, 500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width * 10000 + c.maxWidth.value_or(0));
        const QByteArray jpeg = encoded(halves(c.width, c.height), c.height, c.maxWidth, c.width, std::nullopt);
        EXPECT_TRUE(isBaseline(jpeg));
        const Decoded image = decode(jpeg);
        EXPECT_EQ(image.width, c.outWidth);
        EXPECT_EQ(image.height, c.outHeight);
        if (c.outHeight < 16)
            continue;
        const unsigned char* left = &image.rgb[(std::size_t(image.height / 2) * image.width + image.width / 4) * 3];
        const unsigned char* right = &image.rgb[(std::size_t(image.height / 2) * image.width + image.width * 3 / 4) * 3];
        EXPECT_GT(left[0], 230);
        EXPECT_LT(left[2], 25);
        EXPECT_LT(right[0], 25);
        EXPECT_GT(right[2], 230);
    }
}

TEST(ScreenshotJpeg, EncodesWithTheGivenQualityOrSeventy)
{
    const struct {
        std::optional<int> quality;
        int quant;
    } cases[] = {{std::nullopt, 10}, {70, 10}, {80, 6}, {100, 1}, {25, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality.value_or(0));
        EXPECT_EQ(firstQuantValue(encoded(halves(64, 64), 64, std::nullopt, 64, c.quality)), c.quant);
    }
}

TEST(ScreenshotJpeg, RejectsSizesThatDoNotFitThePixels)
{
    testsupport::ManualLoop loop;
    const struct {
        qsizetype bytes;
        int width, height, quality;
    } cases[] = {{64 * 64 * 4 - 1, 64, 64, 70}, {0, 0, 0, 70}, {64 * 64 * 4, 64, 64, 0}, {64 * 64 * 4, 64, 64, 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto future = encodeScreenshotJpeg(QByteArray(c.bytes, '\0'), c.height, std::nullopt, c.width, c.quality);
        ASSERT_TRUE(loop.runUntilComplete(future));
        EXPECT_THROW(future.result(), std::invalid_argument);
    }
}

TEST(ScreenshotJpeg, SeveralEncodingsRunAtOnce)
{
    testsupport::ManualLoop loop;
    std::vector<base::Future<QByteArray>> futures;
    for (int i = 0; i < 4; ++i)
        futures.push_back(encodeScreenshotJpeg(halves(800, 600), 600, 400 + i * 10, 800));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(loop.runUntilComplete(futures[i]));
        EXPECT_EQ(decode(futures[i].result()).width, 400 + i * 10);
    }
}
