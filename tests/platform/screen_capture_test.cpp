#include "platform/screen_capture.h"
#include "platform/screen_capture_scale.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using platform::ScreenArea;
using platform::ScreenImage;

namespace {

// A screen of a chosen size whose grab records what it was asked for.
class FakeGrabber final : public platform::ScreenGrabber {
public:
    std::optional<ScreenArea> area;
    enum class Grab { Fill, Fail, Throw } mode = Grab::Fill;
    int askedWidth = 0;
    int askedHeight = 0;

    std::optional<ScreenArea> virtualScreen() override { return area; }
    std::optional<QByteArray> grab(const ScreenArea&, int outputWidth, int outputHeight) override
    {
        askedWidth = outputWidth;
        askedHeight = outputHeight;
        if (mode == Grab::Fail)
            return std::nullopt;
        if (mode == Grab::Throw)
            throw std::bad_alloc();
        return QByteArray(qsizetype(outputWidth) * outputHeight * 4, '\x7f');
    }
};

std::optional<ScreenImage> captured(FakeGrabber& grabber, std::optional<int> maxWidth)
{
    testsupport::ManualLoop loop;
    const auto future = platform::captureVirtualScreen(grabber, maxWidth);
    EXPECT_TRUE(future.isReady());  // the work is done before the call returns
    return future.result();
}

}  // namespace

TEST(CaptureVirtualScreen, ScalesToTheWidthLimitRoundingHalvesUp)
{
    const struct {
        ScreenArea area;
        std::optional<int> maxWidth;
        int width;
        int height;
    } cases[] = {
        {{-1920, 0, 3840, 1080}, 1024, 1024, 288},
        {{0, 0, 3840, 1080}, std::nullopt, 3840, 1080},
        {{0, 0, 3840, 1080}, 3840, 3840, 1080},
        {{0, 0, 3840, 1080}, 5000, 3840, 1080},
        {{0, 0, 1000, 3}, 500, 500, 2},     // 1.5 rounds up
        {{0, 0, 1000, 5}, 300, 300, 2},     // 1.5 again
        {{0, 0, 1000, 7}, 300, 300, 2},     // 2.1
        {{0, 0, 4000, 1}, 1, 1, 1},         // never an empty picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width * 10000 + c.maxWidth.value_or(0));
        FakeGrabber grabber;
        grabber.area = c.area;
        const std::optional<ScreenImage> image = captured(grabber, c.maxWidth);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->pixels.size(), qsizetype(c.width) * c.height * 4);
    }
}

TEST(CaptureVirtualScreen, GivesNoneWhenTheScreenCannotBeRead)
{
    FakeGrabber unreadable;
    EXPECT_FALSE(captured(unreadable, std::nullopt));

    FakeGrabber empty;
    empty.area = ScreenArea{0, 0, 0, 1080};
    EXPECT_FALSE(captured(empty, std::nullopt));
    EXPECT_EQ(empty.askedWidth, 0);  // nothing was grabbed

    FakeGrabber failing;
    failing.area = ScreenArea{0, 0, 800, 600};
    failing.mode = FakeGrabber::Grab::Fail;
    EXPECT_FALSE(captured(failing, 400));
}

TEST(CaptureVirtualScreen, AFailedAllocationFailsTheOperation)
{
    testsupport::ManualLoop loop;
    FakeGrabber grabber;
    grabber.area = ScreenArea{0, 0, 800, 600};
    grabber.mode = FakeGrabber::Grab::Throw;
    const auto future = platform::captureVirtualScreen(grabber, std::nullopt);
    ASSERT_TRUE(future.isReady());
    EXPECT_THROW(future.result(), std::bad_alloc);
    EXPECT_THROW(platform::captureVirtualScreen(grabber, 0), std::invalid_argument);
}

TEST(AverageScalePixels, AveragesTheSourcePixelsEachOutputPixelCovers)
{
    // One row of three pixels to two: the first output covers pixel 0 and half
    // of pixel 1, the second the other half and pixel 2.
    const unsigned char row[] = {0, 30, 60, 255, 90, 120, 150, 255, 180, 210, 240, 255};
    const QByteArray narrowed = platform::averageScalePixels(row, 3, 1, sizeof(row), 2, 1);
    const QByteArray expected("\x1e\x3c\x5a\xff\x96\xb4\xd2\xff", 8);  // 30 60 90, 150 180 210
    EXPECT_EQ(narrowed, expected);

    // 2x2 blocks of a padded 4x2 picture average exactly.
    const unsigned char block[] = {10, 20, 30, 0, 30, 40, 50, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,
                                   50, 60, 70, 0, 70, 80, 90, 0, 9, 9, 9, 9, 3, 3, 3, 3, 0, 0, 0, 0};
    const QByteArray halved = platform::averageScalePixels(block, 4, 2, 20, 2, 1);
    const QByteArray quarter("\x28\x32\x3c\x00\x05\x05\x06\x06", 8);  // 40 50 60 0, 4.5 5 5.5 6
    EXPECT_EQ(halved, quarter);

    EXPECT_THROW(platform::averageScalePixels(row, 3, 1, sizeof(row), 4, 1), std::invalid_argument);
}
