#include "host_process.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace hosttest {

ProgramSandbox::ProgramSandbox()
    : m_runtimeDir(m_root.filePath(QStringLiteral("runtime")))
{
    QDir().mkpath(m_runtimeDir);
    ::chmod(QFile::encodeName(m_runtimeDir).constData(), 0700);
}

QString ProgramSandbox::install(const QString& folder, bool withApplication)
{
    const QString base = folder.isEmpty() ? m_root.path() : m_root.filePath(folder);
    QDir().mkpath(base + QStringLiteral("/data"));
    const QString program = base + QStringLiteral("/varnoquin");
    QFile::remove(program);
    EXPECT_TRUE(QFile::copy(QStringLiteral(VQ_HOST_PROGRAM), program)) << program.toStdString();
    if (withApplication) {
        EXPECT_TRUE(QFile::copy(QStringLiteral(VQ_HOST_TEST_APP), base + QStringLiteral("/data/libvarnoquin-app.so")));
    }
    return program;
}

QProcessEnvironment ProgramSandbox::environment(const QString& logName, const QString& display) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    environment.insert(QStringLiteral("VQ_TEST_APP_LOG"), logPath(logName));
    if (display.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    return environment;
}

RunningProgram::RunningProgram(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, arguments);
    EXPECT_TRUE(m_process->waitForStarted(10000)) << program.toStdString();
}

RunningProgram::~RunningProgram()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

int RunningProgram::waitForExit(std::chrono::milliseconds limit)
{
    // waitForFinished() is false for a process that has ended already.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(static_cast<int>(limit.count())))
        return -1;
    if (m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

QString RunningProgram::standardError()
{
    m_standardError += m_process->readAllStandardError();
    return QString::fromUtf8(m_standardError);
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool waitForLine(const QString& path, const std::function<bool(const QString&)>& matches,
                 std::chrono::milliseconds limit)
{
    return waitFor(
        [&] {
            const QStringList lines = readLines(path);
            return std::any_of(lines.begin(), lines.end(), matches);
        },
        limit);
}

bool waitForLine(const QString& path, const QString& line, std::chrono::milliseconds limit)
{
    return waitForLine(path, [&line](const QString& candidate) { return candidate == line; }, limit);
}

}  // namespace hosttest
