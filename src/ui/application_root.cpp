#include "ui/application_root.h"

#include "base/async.h"
#include "core/app_main.h"
#include "ui/home_page.h"
#include "ui/join_screen_stub.h"
#include "ui/page_stack.h"
#include "ui/session_in_progress_dialog.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace ui {
namespace {

base::Task<void> routeAfterFirstFrame(QPointer<ApplicationRoot> root, QString argument)
{
    co_await root->nextFrame();
    if (!root)
        co_return;
    co_await core::openSessionArgument(argument);
}

}  // namespace

ApplicationRoot::ApplicationRoot(std::optional<QString> openArgument, QWidget* parent)
    : QWidget(parent)
    , m_pages(new PageStack(this))
{
    setObjectName(QStringLiteral("applicationRoot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    m_pages->push(new HomePage);

    core::NavigatorKey& key = core::appState().navigatorKey;
    key.attach(this);
    key.setFrameWaiter([] {
        if (ApplicationRoot* root = current())
            return root->nextFrame();
        base::Completer<void> turn;
        base::currentLoop().post([turn] { turn.complete(); });
        return turn.future();
    });
    if (openArgument)
        base::unawaited(routeAfterFirstFrame(this, *openArgument), QStringLiteral("open argument"));
}

ApplicationRoot::~ApplicationRoot()
{
    core::appState().navigatorKey.detach(this);
    // Nobody waits forever for a frame that will never come.
    for (const auto& waiter : m_frameWaiters)
        waiter.complete();
}

ApplicationRoot* ApplicationRoot::current()
{
    return dynamic_cast<ApplicationRoot*>(core::appState().navigatorKey.currentState());
}

base::Future<void> ApplicationRoot::nextFrame()
{
    base::Completer<void> drawn;
    m_frameWaiters.push_back(drawn);
    update();
    return drawn.future();
}

bool ApplicationRoot::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !m_frameWaiters.empty()) {
        // The pages paint after their parent; the waiters run once the whole
        // frame is done.
        std::vector<base::Completer<void>> waiters = std::move(m_frameWaiters);
        m_frameWaiters.clear();
        base::currentLoop().post([waiters] {
            for (const auto& waiter : waiters)
                waiter.complete();
        });
    }
    return handled;
}

bool ApplicationRoot::hasContext() const
{
    return m_pages->count() > 0;
}

base::Future<void> ApplicationRoot::showSessionInProgressDialog()
{
    return ui::showSessionInProgressDialog(this);
}

void ApplicationRoot::pushJoinScreen(const core::JoinTarget& target)
{
    m_pages->push(new JoinScreen(target));
}

}  // namespace ui
