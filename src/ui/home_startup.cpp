#include "ui/home_startup.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/loop.h"
#include "base/task.h"
#include "core/app_main.h"
#include "core/data_folders.h"
#include "ui/composition_root.h"

#include <QWidget>

namespace ui {
namespace {

const QString kExamLinkPrefix = QStringLiteral("varnoquin://join/");
const QString kSessionFileSuffix = QStringLiteral(".varnoquin-session");

bool isShown(const QPointer<QWidget>& home)
{
    return home && home->isVisible();
}

base::Task<void> deliverPass(QPointer<QWidget> home, std::shared_ptr<bool> alive,
                             std::function<void(bool pending)> onResult)
{
    try {
        base::Future<QString> folderFuture = core::appDataDirectory();
        const QString folder = co_await folderFuture;
        HomeStartupServices services = homeStartupServices();
        base::Future<int> countFuture = services.pendingReportCount(folder);
        const int count = co_await countFuture;
        if (count <= 0)
            co_return;
        base::Future<int> deliveredFuture = services.deliverPendingReports(folder);
        const int pending = co_await deliveredFuture;
        if (*alive && home)
            onResult(pending > 0);
    } catch (const std::exception& error) {
        // The next pass tries again; the candidate is not bothered.
        base::logDiagnostic(QStringLiteral("pending reports: ") + base::errorMessage(error));
    }
}

base::Task<void> startupSteps(QPointer<QWidget> home, std::shared_ptr<bool> alive, HomeStartup* startup,
                              std::optional<QString> openArgument)
{
    HomeStartupServices services = homeStartupServices();
    base::Future<std::vector<EarlierPackage>> recovering = services.recoverInterruptedRuns();
    std::vector<EarlierPackage> recovered = co_await recovering;
    if (!*alive)
        co_return;
    base::unawaited(startup->deliverPendingReportsStep(), QStringLiteral("pending reports"));
    startup->scheduleSecondPass();
    if (isShown(home) && !recovered.empty()) {
        base::Future<void> noticed = services.showRecoveryNotice(home, std::move(recovered));
        co_await noticed;
    }
    if (!*alive || !isShown(home) || !openArgument)
        co_return;
    const QString& argument = *openArgument;
    // At start the file name is compared exactly; a hand-over ignores case.
    if (argument.trimmed().toLower().startsWith(kExamLinkPrefix)) {
        base::Future<void> joined = services.openJoinScreen(home, argument, true);
        co_await joined;
    } else if (argument.endsWith(kSessionFileSuffix)) {
        base::Future<void> joined = services.openJoinScreen(home, argument, false);
        co_await joined;
    }
}

}  // namespace

HomeStartupServices& homeStartupServices()
{
    static HomeStartupServices services = applicationHomeStartupServices();
    return services;
}

void resetHomeStartupServices()
{
    homeStartupServices() = applicationHomeStartupServices();
}

HomeStartup::HomeStartup(QWidget* home)
    : m_home(home)
    , m_alive(std::make_shared<bool>(true))
{
}

HomeStartup::~HomeStartup()
{
    *m_alive = false;
    cancelRetryTimer();
    if (m_secondPass)
        base::currentLoop().cancelTimer(*m_secondPass);
}

base::Future<void> HomeStartup::runHomeStartup(std::optional<QString> openArgument)
{
    return startupSteps(m_home, m_alive, this, std::move(openArgument));
}

void HomeStartup::scheduleSecondPass()
{
    std::weak_ptr<bool> alive = m_alive;
    m_secondPass = base::currentLoop().startTimer(kSecondPass, [this, alive] {
        if (auto living = alive.lock(); !living || !*living)
            return;
        m_secondPass.reset();
        base::unawaited(deliverPendingReportsStep(), QStringLiteral("pending reports"));
    });
}

base::Future<void> HomeStartup::deliverPendingReportsStep()
{
    std::weak_ptr<bool> alive = m_alive;
    return deliverPass(m_home, m_alive, [this, alive](bool pending) {
        if (auto living = alive.lock(); !living || !*living)
            return;
        if (pending)
            startRetryTimer();
        else
            cancelRetryTimer();
    });
}

void HomeStartup::startRetryTimer()
{
    if (m_retryTimer)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_retryTimer = base::currentLoop().startTimer(kRetryPeriod, [this, alive] {
        if (auto living = alive.lock(); !living || !*living)
            return;
        // Periodic: re-arm first, then run the pass, which may cancel it.
        m_retryTimer.reset();
        startRetryTimer();
        base::unawaited(deliverPendingReportsStep(), QStringLiteral("pending reports"));
    });
}

void HomeStartup::cancelRetryTimer()
{
    if (!m_retryTimer)
        return;
    base::currentLoop().cancelTimer(*m_retryTimer);
    m_retryTimer.reset();
}

}  // namespace ui
