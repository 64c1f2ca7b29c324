#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Widget tests draw off screen unless a test asks for a real X server (those
// start their own Xvfb and set DISPLAY and QT_QPA_PLATFORM before running).
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
