#include "ui/recovery_notice_dialog.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/async.h"
#include "base/diagnostics.h"
#include "base/task.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "evidence/relay_client.h"
#include "ui/running_session_screen.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kTitle{QStringLiteral("Evidence from an earlier session has been packaged"),
                            QStringLiteral("已为之前的场次打包证据")};
const core::TextPair kInterrupted{
    QStringLiteral("Varnoquin was closed before a session ended. The evidence has been packaged and marked as "
                   "interrupted."),
    QStringLiteral("瓦诺上次在场次结束前被关闭。相关证据已打包，并标注“异常中断”。")};
const core::TextPair kNotSaved{QStringLiteral("Last time the evidence package could not be saved. It has been "
                                              "packaged now."),
                               QStringLiteral("上次证据包没能保存，现在已打包。")};
const core::TextPair kManual{QStringLiteral("Submit it as instructed by your examiner."),
                             QStringLiteral("请按主考人的要求提交。")};
const core::TextPair kSubmitted{QStringLiteral("Submitted to your examiner."), QStringLiteral("已提交给主考人。")};
const core::TextPair kSubmitting{QStringLiteral("Submitting to your examiner…"),
                                 QStringLiteral("正在提交给主考人……")};
const core::TextPair kFailed{
    QStringLiteral("Automatic submission did not succeed; submit it as instructed by your examiner."),
    QStringLiteral("自动提交未成功，请按主考人的要求提交。")};
const core::TextPair kOk{QStringLiteral("OK"), QStringLiteral("确定")};

}  // namespace

bool mayAutoSubmit(const EarlierPackage& package)
{
    const session::SessionDescriptor& descriptor = package.descriptor;
    return descriptor.relayUrl && descriptor.relayWriteToken && !descriptor.relayWriteToken->isEmpty()
        && evidence::isAllowedRelayUrl(*descriptor.relayUrl);
}

RecoveryNoticeDialog::RecoveryNoticeDialog(std::vector<EarlierPackage> packages, AutoSubmitEarlierPackage autoSubmit,
                                           QWidget* parent)
    : QDialog(parent)
    , m_packages(std::move(packages))
    , m_autoSubmit(std::move(autoSubmit))
    , m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("recoveryNoticeDialog"));
    setWindowTitle(core::uiText(kTitle));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* heading = new QLabel(core::uiText(kTitle), this);
    heading->setWordWrap(true);
    applyTextStyle(heading, TextStyle::TitleLarge, this);
    layout->addWidget(heading);
    m_cause = new QLabel(this);
    m_cause->setObjectName(QStringLiteral("cause"));
    m_cause->setWordWrap(true);
    m_cause->setFixedWidth(560);
    applyTextStyle(m_cause, TextStyle::BodyMedium, this);
    layout->addWidget(m_cause);
    for (std::size_t i = 0; i < m_packages.size(); ++i) {
        auto* path = new QLabel(m_packages[i].packagePath, this);
        path->setObjectName(QStringLiteral("packagePath%1").arg(i));
        path->setWordWrap(true);
        path->setFixedWidth(560);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        applyTextStyle(path, TextStyle::BodySmall, this);
        path->setFont(monospaceFont(path->font()));
        layout->addWidget(path);
        auto* status = new QLabel(this);
        status->setObjectName(QStringLiteral("packageStatus%1").arg(i));
        status->setWordWrap(true);
        applyTextStyle(status, TextStyle::BodySmall, this);
        layout->addWidget(status);
        m_statusLabels.push_back(status);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(core::uiText(kOk), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    refresh();
}

RecoveryNoticeDialog::~RecoveryNoticeDialog()
{
    *m_alive = false;
}

RecoveryNoticeDialog::PackageStatus RecoveryNoticeDialog::status(int index) const
{
    const auto found = m_results.find(index);
    if (found == m_results.end())
        return PackageStatus::Manual;
    if (found->second)
        return PackageStatus::Submitted;
    return m_failed.contains(index) ? PackageStatus::Failed : PackageStatus::Submitting;
}

QString RecoveryNoticeDialog::causeText() const
{
    return m_cause->text();
}

QString RecoveryNoticeDialog::statusText(int index) const
{
    return m_statusLabels.at(std::size_t(index))->text();
}

void RecoveryNoticeDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    for (std::size_t i = 0; i < m_packages.size(); ++i) {
        if (m_autoSubmit && mayAutoSubmit(m_packages[i]))
            base::unawaited(submitOne(int(i)), QStringLiteral("earlier package submission"));
    }
}

base::Task<void> RecoveryNoticeDialog::submitOne(int index)
{
    std::shared_ptr<bool> alive = m_alive;
    // The upload works on its own copy: it goes on after the dialog closes.
    const EarlierPackage package = m_packages[std::size_t(index)];
    AutoSubmitEarlierPackage submit = m_autoSubmit;
    m_results[index] = false;
    m_failed.erase(index);
    refresh();
    bool ok = true;
    try {
        base::Future<void> sending = submit(package);
        co_await sending;
    } catch (const std::exception& error) {
        ok = false;
        base::logDiagnostic(QStringLiteral("earlier package submission: ") + base::errorMessage(error));
    }
    if (!*alive)
        co_return;
    if (ok)
        m_results[index] = true;
    else
        m_failed.insert(index);
    refresh();
}

void RecoveryNoticeDialog::refresh()
{
    bool anyInterrupted = false;
    for (const EarlierPackage& package : m_packages)
        anyInterrupted = anyInterrupted || package.interrupted;
    m_cause->setText(core::uiText(anyInterrupted ? kInterrupted : kNotSaved));
    bool submitting = false;
    for (std::size_t i = 0; i < m_statusLabels.size(); ++i) {
        const PackageStatus state = status(int(i));
        const core::TextPair* text = &kManual;
        if (state == PackageStatus::Submitted)
            text = &kSubmitted;
        else if (state == PackageStatus::Submitting)
            text = &kSubmitting;
        else if (state == PackageStatus::Failed)
            text = &kFailed;
        submitting = submitting || state == PackageStatus::Submitting;
        QLabel* label = m_statusLabels[i];
        label->setText(core::uiText(*text));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, state == PackageStatus::Failed ? kErrorColor : kSecondaryTextColor);
        label->setPalette(palette);
    }
    m_ok->setEnabled(!submitting);
}

base::Future<void> showRecoveryNotice(QWidget* parent, std::vector<EarlierPackage> packages,
                                      AutoSubmitEarlierPackage autoSubmit)
{
    base::Completer<void> closed;
    auto* dialog = new RecoveryNoticeDialog(std::move(packages), std::move(autoSubmit), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [closed] {
        if (!closed.isCompleted())
            closed.complete();
    });
    QObject::connect(dialog, &QObject::destroyed, [closed] {
        if (!closed.isCompleted())
            closed.complete();
    });
    dialog->open();
    return closed.future();
}

}  // namespace ui
