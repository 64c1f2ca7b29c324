#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests that need no windows run inside a QCoreApplication, so that sockets,
// processes and timers of Qt work on the manual loop.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
