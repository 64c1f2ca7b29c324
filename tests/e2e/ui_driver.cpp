#include "e2e/ui_driver.h"

#include <QProcess>

namespace e2e {

UiDriver::UiDriver(const PrivateDesktop& desktop)
    : m_desktop(desktop)
{
}

bool UiDriver::run(const QStringList& arguments, QString* output, std::chrono::seconds limit)
{
    QProcess tool;
    tool.setProcessEnvironment(m_desktop.environment());
    tool.start(QStringLiteral(VQ_TOOLS_DIR "/ui-driver"),
               QStringList{QStringLiteral("--timeout"), QString::number(limit.count())} + arguments);
    const bool ended = tool.waitForFinished(static_cast<int>((limit + std::chrono::seconds(15)).count() * 1000));
    const QString printed = QString::fromUtf8(tool.readAllStandardOutput());
    if (output)
        *output = printed.endsWith(u'\n') ? printed.chopped(1) : printed;
    const bool ok = ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    m_lastError = ok ? QString()
                     : QStringLiteral("ui-driver %1: %2").arg(arguments.join(u' '),
                                                              QString::fromUtf8(tool.readAllStandardError()).trimmed());
    return ok;
}

bool UiDriver::wait(const QString& name, const QString& role, std::chrono::seconds limit)
{
    return run({QStringLiteral("wait"), name, role}, nullptr, limit);
}

bool UiDriver::gone(const QString& name, const QString& role, std::chrono::seconds limit)
{
    return run({QStringLiteral("gone"), name, role}, nullptr, limit);
}

bool UiDriver::press(const QString& name, const QString& role)
{
    return run({QStringLiteral("press"), name, role});
}

bool UiDriver::setText(const QString& field, const QString& text)
{
    return run({QStringLiteral("set-text"), field, text});
}

bool UiDriver::focus(const QString& name, const QString& role)
{
    return run({QStringLiteral("focus"), name, role});
}

std::optional<QString> UiDriver::text(const QString& name, const QString& role)
{
    QString output;
    if (!run({QStringLiteral("text"), name, role}, &output))
        return std::nullopt;
    return output;
}

QStringList UiDriver::states(const QString& name, const QString& role)
{
    QString output;
    if (!run({QStringLiteral("states"), name, role}, &output))
        return {};
    return output.split(u' ', Qt::SkipEmptyParts);
}

std::optional<QString> UiDriver::findName(const QString& prefix, std::chrono::seconds limit)
{
    QString output;
    if (!run({QStringLiteral("find-text"), prefix}, &output, limit))
        return std::nullopt;
    return output;
}

QString UiDriver::dump()
{
    QString output;
    run({QStringLiteral("dump")}, &output);
    return output;
}

}  // namespace e2e
