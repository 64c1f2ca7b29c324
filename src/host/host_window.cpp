#include "host/host_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace host {

HostWindow::HostWindow(const QString& title, bool selfCheck, channel::BinaryMessenger& messenger)
    : m_selfCheck(selfCheck)
    , m_content(new QWidget(this))
{
    setWindowTitle(title);
    setAttribute(Qt::WA_QuitOnClose, false);
    move(kInitialX, kInitialY);
    resize(kInitialWidth, kInitialHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_content);
    m_guard = std::make_unique<GuardChannel>(
        *this, messenger, selfCheck ? GuardChannel::Visibility::NeverShown : GuardChannel::Visibility::Shown);
    m_frame = std::make_unique<WindowFrameChannel>(*this, messenger);
    m_input = std::make_unique<InputChannel>(messenger);
    m_loopback = std::make_unique<LoopbackChannel>(messenger);
    m_browser = std::make_unique<BrowserChannel>(messenger);
    m_signature = std::make_unique<SignatureChannel>(messenger);
}

HostWindow::~HostWindow() = default;

void HostWindow::showWhenReady()
{
    if (m_selfCheck)
        return;
    // Queued: the application's first screen is built and laid out before the window maps,
    // so it never shows an empty frame.
    QTimer::singleShot(0, this, [this] {
        m_content->ensurePolished();
        if (QLayout* layout = this->layout())
            layout->activate();
        show();
    });
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    if (m_guard->interceptClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Closing the main window ends the program, also when it was hidden in the tray.
    QCoreApplication::quit();
}

}  // namespace host
