#pragma once

#include "base/future.h"
#include "base/task.h"
#include "session/session_descriptor.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui {

// A package made at start-up from an earlier run.
struct EarlierPackage {
    QString packagePath;
    session::SessionDescriptor descriptor;
    QString runId;
    // Closed before the session ended; false: ended, but its package could not be saved.
    bool interrupted = true;
};

// Uploads one earlier package to its session's relay.
using AutoSubmitEarlierPackage = std::function<base::Future<void>(const EarlierPackage& package)>;

// Whether the package's session names a relay that may be used: a write
// token and an address that is https, or http to this computer.
bool mayAutoSubmit(const EarlierPackage& package);

// Tells the candidate which packages were made from earlier runs and where
// they lie, and submits those whose session names a relay.
class RecoveryNoticeDialog : public QDialog {
    Q_OBJECT
public:
    enum class PackageStatus { Manual, Submitting, Submitted, Failed };

    RecoveryNoticeDialog(std::vector<EarlierPackage> packages, AutoSubmitEarlierPackage autoSubmit,
                         QWidget* parent = nullptr);
    ~RecoveryNoticeDialog() override;

    PackageStatus status(int index) const;
    QString causeText() const;
    QString statusText(int index) const;
    QPushButton* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    base::Task<void> submitOne(int index);
    void refresh();

    std::vector<EarlierPackage> m_packages;
    AutoSubmitEarlierPackage m_autoSubmit;
    std::map<int, bool> m_results;
    std::set<int> m_failed;
    bool m_started = false;
    std::shared_ptr<bool> m_alive;

    QLabel* m_cause;
    std::vector<QLabel*> m_statusLabels;
    QPushButton* m_ok;
};

// Shows the notice modally without blocking; completes once it is closed.
base::Future<void> showRecoveryNotice(QWidget* parent, std::vector<EarlierPackage> packages,
                                      AutoSubmitEarlierPackage autoSubmit);

}  // namespace ui
