#include "support/x11_session.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

X11Session::X11Session(WindowManager windowManager)
    : X11Session(windowManager, QString())
{
}

X11Session::X11Session(WindowManager windowManager, const QString& screenSize)
{
    m_hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    m_previousDisplay = qgetenv("DISPLAY");
    startServer(screenSize);
    if (m_error.isEmpty() && windowManager == WindowManager::Openbox)
        startWindowManager();
}

X11Session::~X11Session()
{
    if (m_windowManager) {
        m_windowManager->terminate();
        if (!m_windowManager->waitForFinished(5000))
            m_windowManager->kill();
        m_windowManager->waitForFinished(5000);
    }
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_server, &status, WNOHANG) == m_server) {
                m_server = -1;
                break;
            }
            QThread::msleep(10);
        }
        if (m_server > 0) {
            ::kill(m_server, SIGKILL);
            ::waitpid(m_server, &status, 0);
        }
    }
    if (m_hadDisplay)
        qputenv("DISPLAY", m_previousDisplay);
    else
        qunsetenv("DISPLAY");
}

void X11Session::startServer(const QString& screenSize)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed: install the Debian package xvfb (make test does)");
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot make a pipe for Xvfb");
        return;
    }
    // Xvfb writes the display it chose to descriptor 3; everything is prepared
    // before the fork, so the child only duplicates and executes. Without
    // -noreset the server starts over whenever its last client leaves: with no
    // window manager, a probe's second connection then finds it mid-reset and
    // is refused, and more often the busier the machine.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> texts = {path, "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    if (screenSize.isEmpty())
        texts.insert(texts.end(), {"+xinerama", "-screen", "0", "1920x1080x24", "-screen", "1", "1920x1080x24"});
    else
        texts.insert(texts.end(), {"-screen", "0", screenSize.toLatin1() + "x24"});
    std::vector<const char*> arguments;
    for (const QByteArray& text : texts)
        arguments.push_back(text.constData());
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 3);  // dup2 clears close-on-exec on the copy
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::execv(path.constData(), const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        m_error = QStringLiteral("cannot start Xvfb");
        return;
    }
    m_server = child;

    QByteArray number;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!number.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        number.append(buffer, got);
    }
    ::close(pipeFds[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not report its display");
        return;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", m_display.toLatin1());
}

void X11Session::startWindowManager()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("openbox is not installed: install the Debian package openbox (make test does)");
        return;
    }
    const QString marker = m_folder.filePath(QStringLiteral("openbox-started"));
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    m_windowManager->setProcessEnvironment(environment);
    m_windowManager->start(program, {QStringLiteral("--config-file"), QStringLiteral(VQ_SOURCE_DIR "/tests/support/openbox-rc.xml"),
                                     QStringLiteral("--startup"), QStringLiteral("touch ") + marker});
    if (!m_windowManager->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start openbox");
        return;
    }
    // openbox runs the startup command once it manages the screen.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!QFile::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        if (m_windowManager->state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
    }
    if (!QFile::exists(marker))
        m_error = QStringLiteral("openbox did not start");
}

}  // namespace testsupport
