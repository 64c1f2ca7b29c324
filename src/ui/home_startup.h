#pragma once

#include "base/future.h"
#include "ui/recovery_notice_dialog.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace ui {

// What the home screen's start-up steps use of the session subsystem.
struct HomeStartupServices {
    // Packages the interrupted runs; never fails.
    std::function<base::Future<std::vector<EarlierPackage>>()> recoverInterruptedRuns;
    // The number of reports in the pending-report list beside the runs folder.
    std::function<base::Future<int>(QString runsFolder)> pendingReportCount;
    // Sends the pending reports; gives how many are still pending.
    std::function<base::Future<int>(QString runsFolder)> deliverPendingReports;
    // Shows the recovery notice over `parent`; completes when it is closed.
    std::function<base::Future<void>(QWidget* parent, std::vector<EarlierPackage>)> showRecoveryNotice;
    // Opens the join screen for a link or file on top of the current page.
    std::function<base::Future<void>(QWidget* home, QString argument, bool isLink)> openJoinScreen;
};

// The services start-up uses: the composition root's, which tests replace.
HomeStartupServices& homeStartupServices();
void resetHomeStartupServices();

// The state that the start-up steps keep for one home screen: the 45-second
// pass and the 120-second retry timer. Cancelled with the screen.
class HomeStartup {
public:
    static constexpr std::chrono::seconds kSecondPass{45};
    static constexpr std::chrono::seconds kRetryPeriod{120};

    explicit HomeStartup(QWidget* home);
    ~HomeStartup();
    HomeStartup(const HomeStartup&) = delete;
    HomeStartup& operator=(const HomeStartup&) = delete;

    // The steps after the first frame: recovery, pending reports, the
    // recovery notice and the open argument given at start.
    base::Future<void> runHomeStartup(std::optional<QString> openArgument);
    // One delivery pass; failures end it silently.
    base::Future<void> deliverPendingReportsStep();

    bool isRetryTimerRunning() const { return m_retryTimer.has_value(); }
    // Runs one more pass 45 seconds from now.
    void scheduleSecondPass();

private:
    void startRetryTimer();
    void cancelRetryTimer();

    QPointer<QWidget> m_home;
    std::optional<std::uint64_t> m_retryTimer;
    std::optional<std::uint64_t> m_secondPass;
    std::shared_ptr<bool> m_alive;
};

}  // namespace ui
