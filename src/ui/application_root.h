#pragma once

#include "base/future.h"
#include "core/app_state.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace ui {

class PageStack;

// The root screen: the page stack that code outside the screens reaches
// through the application's navigator key, starting with the home page. It
// routes an open argument given at start once its first frame is drawn.
class ApplicationRoot : public QWidget, public core::NavigatorState {
    Q_OBJECT
public:
    explicit ApplicationRoot(std::optional<QString> openArgument, QWidget* parent = nullptr);
    ~ApplicationRoot() override;

    // The root attached to the navigator key, if any.
    static ApplicationRoot* current();

    PageStack& pages() const { return *m_pages; }

    // Completes after the next frame of the root has been drawn; asks for one.
    base::Future<void> nextFrame();

    bool hasContext() const override;
    base::Future<void> showSessionInProgressDialog() override;
    void pushJoinScreen(const core::JoinTarget& target) override;

protected:
    bool event(QEvent* event) override;

private:
    PageStack* m_pages;
    std::vector<base::Completer<void>> m_frameWaiters;
};

}  // namespace ui
