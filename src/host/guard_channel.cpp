#include "host/guard_channel.h"

#include "base/diagnostics.h"
#include "host/attest_share.h"
#include "platform/session_end.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace host {

namespace {

constexpr qsizetype kMaxToolTipUnits = 127;
// Shown by the login manager while a shut-down waits for the evidence package.
const QString kShutdownReason = QStringLiteral("Varnoquin is saving the evidence package\u2026");

base::Future<channel::MethodResult> answer(channel::MethodResult result)
{
    return base::Future<channel::MethodResult>::ready(std::move(result));
}

}  // namespace

QString trayToolTipText(const QString& toolTip)
{
    QString text = toolTip.isEmpty() ? QStringLiteral("Varnoquin") : toolTip;
    if (text.size() > kMaxToolTipUnits) {
        qsizetype length = kMaxToolTipUnits;
        if (text[length - 1].isHighSurrogate() && text[length].isLowSurrogate())
            --length;
        text.truncate(length);
    }
    return text;
}

GuardChannel::GuardChannel(QWidget& window, channel::BinaryMessenger& messenger, Visibility visibility)
    : m_window(&window)
    , m_channel(messenger, QString::fromLatin1(kChannelName))
    , m_visibility(visibility)
{
    m_channel.setMethodCallHandler([this](channel::MethodCall call) { return handleCall(call); });
}

GuardChannel::~GuardChannel() = default;

bool GuardChannel::interceptClose()
{
    if (!(m_enabled || m_confirmClose) || m_quitRequested)
        return false;
    bringWindowToFront();
    m_channel.invokeWithoutReply(QStringLiteral("closeRequested"));
    return true;
}

void GuardChannel::handOver(const QString& argument)
{
    bringWindowToFront();
    if (!m_enabled)
        removeTrayIcon();
    m_channel.invokeWithoutReply(QStringLiteral("openArgument"), channel::Value(argument));
}

void GuardChannel::desktopSessionEnding()
{
    if (!m_enabled) {
        if (!m_endSessionSent)
            finishDesktopSessionEnd();
        return;
    }
    if (m_endSessionSent)
        return;
    m_endSessionSent = true;
    m_channel.invokeWithoutReply(QStringLiteral("endSession"));
    m_sessionEndWait = new QTimer(this);
    m_sessionEndWait->setSingleShot(true);
    connect(m_sessionEndWait, &QTimer::timeout, this, &GuardChannel::finishDesktopSessionEnd);
    m_sessionEndWait->start(kSessionEndWait);
}

void GuardChannel::finishDesktopSessionEnd()
{
    if (m_endingProgram)
        return;
    m_endingProgram = true;
    if (m_sessionEndWait)
        m_sessionEndWait->stop();
    if (m_sessionEnd)
        m_sessionEnd->releaseShutdown();
    // The watchdog must not start the program again while the desktop goes.
    m_watchdog.terminateWatchdog();
    quitProgram();
}

void GuardChannel::quitProgram()
{
    m_quitRequested = true;
    // The reply to a call in progress goes out first; the close follows in a later step.
    if (m_window)
        QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
}

bool GuardChannel::isTrayIconShown() const
{
    return m_tray != nullptr;
}

QString GuardChannel::trayToolTip() const
{
    return m_tray ? m_tray->toolTip() : QString();
}

base::Future<channel::MethodResult> GuardChannel::handleCall(const channel::MethodCall& call)
{
    using channel::MethodResult;
    const QString& method = call.method;
    if (method == QLatin1String("confirmClose")) {
        m_confirmClose = true;
    } else if (method == QLatin1String("minimize")) {
        if (m_window)
            m_window->showMinimized();
    } else if (method == QLatin1String("enable")) {
        m_enabled = true;
        takeToolTip(call.arguments);
        updateTrayIcon();
        if (m_sessionEnd)
            m_sessionEnd->holdShutdown(kShutdownReason);
    } else if (method == QLatin1String("disable")) {
        m_enabled = false;
        removeTrayIcon();
        // A desktop session that is ending only waits for "sessionEnded".
        if (m_sessionEnd && !m_endSessionSent)
            m_sessionEnd->releaseShutdown();
        bringWindowToFront();
    } else if (method == QLatin1String("sessionEnded")) {
        // The application's end-of-session work is done; before an endSession it means nothing.
        if (m_endSessionSent)
            QMetaObject::invokeMethod(this, &GuardChannel::finishDesktopSessionEnd, Qt::QueuedConnection);
    } else if (method == QLatin1String("hideToTray")) {
        takeToolTip(call.arguments);
        updateTrayIcon();
        if (m_window)
            m_window->hide();
    } else if (method == QLatin1String("quit")) {
        quitProgram();
    } else if (method == QLatin1String("startWatchdog")) {
        const channel::Value* markerDir = call.arguments.toMap().find(QStringLiteral("markerDir"));
        if (!markerDir || !markerDir->isString())
            return answer(MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("markerDir")));
        if (!m_watchdog.spawnWatchdog(markerDir->toString()))
            return answer(MethodResult::success());
        return answer(MethodResult::success(channel::Value(static_cast<std::int64_t>(m_watchdog.pid()))));
    } else if (method == QLatin1String("watchdogAlive")) {
        return answer(MethodResult::success(channel::Value(m_watchdog.isWatchdogAlive())));
    } else if (method == QLatin1String("stopWatchdog")) {
        m_watchdog.terminateWatchdog();
    } else if (method == QLatin1String("attestShare")) {
        const auto& share = settings::kAttestShare;
        return answer(MethodResult::success(
            channel::Value(QByteArray(reinterpret_cast<const char*>(share.data()), static_cast<qsizetype>(share.size())))));
    } else {
        return answer(MethodResult::notImplemented());
    }
    return answer(MethodResult::success());
}

void GuardChannel::takeToolTip(const channel::Value& arguments)
{
    const channel::Value* toolTip = arguments.toMap().find(QStringLiteral("tooltip"));
    if (toolTip && toolTip->isString())
        m_toolTip = toolTip->toString();
}

void GuardChannel::updateTrayIcon()
{
    if (!m_tray) {
        QIcon icon = m_window ? m_window->windowIcon() : QIcon();
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        m_tray = new QSystemTrayIcon(icon, this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                return;
            bringWindowToFront();
            if (!m_enabled)
                removeTrayIcon();
        });
    }
    m_tray->setToolTip(trayToolTipText(m_toolTip));
    m_tray->show();
}

void GuardChannel::removeTrayIcon()
{
    if (!m_tray)
        return;
    QSystemTrayIcon* tray = m_tray;
    m_tray = nullptr;
    tray->hide();
    // The icon may be removed from inside its own activation signal.
    tray->setParent(nullptr);
    tray->deleteLater();
}

void GuardChannel::bringWindowToFront()
{
    if (!m_window || m_visibility == Visibility::NeverShown)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace host
