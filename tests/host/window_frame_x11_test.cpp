// The real program's frameless window on a real X server with a window manager: its
// edges resize it, and the caption bar's drag moves it, through the window manager.
#include "host_process.h"
#include "support/x_server.h"

#include <QRect>

#include <gtest/gtest.h>

using hosttest::ProgramSandbox;
using hosttest::RunningProgram;
using hosttest::waitForLine;
using testsupport::waitFor;
using testsupport::XServer;

namespace {

QRect geometryOf(XServer& x, const QString& window)
{
    QRect rect;
    for (const QString& line : x.runClient(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                                     QStringLiteral("--shell"), window})
                                   .split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

}  // namespace

TEST(WindowFrameX11, DraggingTheTopEdgeResizesTheWindow)
{
    XServer x{XServer::WindowManager::Openbox, QStringLiteral("1600x1000")};
    ASSERT_TRUE(x.isReady()) << "Xvfb with openbox did not start";
    ProgramSandbox sandbox;
    RunningProgram run(sandbox.install(), {}, sandbox.environment("app", x.display()));
    ASSERT_TRUE(waitForLine(sandbox.logPath("app"), "shown")) << run.standardError().toStdString();
    QString window;
    QRect before;
    waitFor([&] {
        window = x.runClient(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), QStringLiteral("^Varnoquin$")})
                     .trimmed()
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            return false;
        before = geometryOf(x, window);
        return before.height() > 0;
    });
    ASSERT_FALSE(window.isEmpty());
    // Frameless: the window manager adds no title bar above the client.
    EXPECT_EQ(before.size(), QSize(1360, 860));

    const QString grabX = QString::number(before.center().x());
    const QString grabY = QString::number(before.top() + 2);
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), grabX, grabY});
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
    // The window manager takes the pointer once the program has asked it to; motion
    // before that resizes nothing, so keep moving until the window follows.
    QRect after = before;
    for (int step = 0; step < 100 && after.height() == before.height(); ++step) {
        x.runClient(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), grabX, QString::number(before.top() + 100 + step % 2)});
        after = geometryOf(x, window);
    }
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_LT(after.height(), before.height());
    EXPECT_GT(after.top(), before.top());
    EXPECT_NEAR(after.bottom(), before.bottom(), 2);  // the bottom edge stays
    EXPECT_EQ(after.width(), before.width());
}

TEST(WindowFrameX11, StartDragMovesTheWindowWithThePointer)
{
    XServer x{XServer::WindowManager::Openbox, QStringLiteral("1600x1000")};
    ASSERT_TRUE(x.isReady()) << "Xvfb with openbox did not start";
    ProgramSandbox sandbox;
    const QString program = sandbox.install();
    RunningProgram run(program, {}, sandbox.environment("app", x.display()));
    ASSERT_TRUE(waitForLine(sandbox.logPath("app"), "shown")) << run.standardError().toStdString();
    QString window;
    QRect before;
    waitFor([&] {
        window = x.runClient(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--name"), QStringLiteral("^Varnoquin$")})
                     .trimmed()
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            return false;
        before = geometryOf(x, window);
        return before.height() > 0;
    });
    ASSERT_FALSE(window.isEmpty());

    // The button goes down on the application's caption area, then the application asks
    // for the drag (here through a hand-over to the stand-in).
    const int grabX = before.left() + 300;
    const int grabY = before.top() + 16;
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(grabX), QString::number(grabY)});
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
    RunningProgram second(program, {QStringLiteral("start-drag")}, sandbox.environment("second", x.display()));
    EXPECT_EQ(second.waitForExit(), 0);
    ASSERT_TRUE(waitForLine(sandbox.logPath("app"), "startDrag null"));
    QRect after = before;
    for (int step = 0; step < 100 && after.topLeft() == before.topLeft(); ++step) {
        x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(grabX + 150 + step % 2),
                                                QString::number(grabY + 80)});
        after = geometryOf(x, window);
    }
    x.runClient(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_NEAR(after.left() - before.left(), 150, 3);
    EXPECT_NEAR(after.top() - before.top(), 80, 3);
    EXPECT_EQ(after.size(), before.size());
}
