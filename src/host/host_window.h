#pragma once

#include "host/browser_channel.h"
#include "host/guard_channel.h"
#include "host/input_channel.h"
#include "host/loopback_channel.h"
#include "host/signature_channel.h"
#include "host/window_frame_channel.h"

#include <QWidget>

#include <memory>

namespace channel {
class BinaryMessenger;
}

namespace host {

// The program's one top-level window: the application's content fills it, and its close
// goes through the guard channel.
class HostWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kInitialX = 10;
    static constexpr int kInitialY = 10;
    static constexpr int kInitialWidth = 1360;
    static constexpr int kInitialHeight = 860;

    // Created hidden; showWhenReady() shows it unless it is a self-check window.
    HostWindow(const QString& title, bool selfCheck, channel::BinaryMessenger& messenger);
    ~HostWindow() override;

    // The area the application parents its root widget to.
    QWidget* contentArea() const { return m_content; }
    GuardChannel& guard() { return *m_guard; }
    WindowFrameChannel& frame() { return *m_frame; }
    InputChannel& input() { return *m_input; }
    LoopbackChannel& loopback() { return *m_loopback; }
    BrowserChannel& browser() { return *m_browser; }
    SignatureChannel& signature() { return *m_signature; }
    bool isSelfCheck() const { return m_selfCheck; }

    // Shows the window once the event loop has laid out and drawn the content's first
    // state; never for a self-check window.
    void showWhenReady();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_selfCheck;
    QWidget* m_content;
    std::unique_ptr<GuardChannel> m_guard;
    std::unique_ptr<WindowFrameChannel> m_frame;
    std::unique_ptr<InputChannel> m_input;
    std::unique_ptr<LoopbackChannel> m_loopback;
    std::unique_ptr<BrowserChannel> m_browser;
    std::unique_ptr<SignatureChannel> m_signature;
};

}  // namespace host
