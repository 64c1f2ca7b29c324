#include "ui/monitoring_notice.h"

#include "core/text_pair.h"
#include "core/ui_text.h"
#include "evidence/relay_client.h"
#include "session/request_codes.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace ui {
namespace {

using core::TextPair;

const TextPair kMonitored{
    QStringLiteral("This session is monitored. Varnoquin checks for AI tools, messaging, search and homework-help "
                   "sites, remote control, additional displays, typing on another keyboard, and answers being "
                   "dictated to you. Every flagged item is reviewed by your examiner."),
    QStringLiteral("本场次有监考。瓦诺将检查：AI 工具、即时通讯、搜索和作业解答网站、远程控制、额外的显示器、在其他键盘上输入，"
                   "以及他人向您口述答案。所有标记事项均由主考人逐项复核。")};
const TextPair kRecordedHeading{QStringLiteral("1. Information recorded during the session"),
                                QStringLiteral("一、场次进行期间记录的信息")};
const TextPair kScreen{
    QStringLiteral("Screen images, only when relevant activity occurs (for example, switching to a window outside "
                   "the exam, or a flagged event): at that moment and 3 seconds later. The screen is not recorded "
                   "continuously."),
    QStringLiteral("屏幕画面：仅在出现相关行为时截取（例如切换到考试以外的窗口，或出现标记事项），包括当时及 3 秒后的画面。"
                   "不连续录屏。")};
const TextPair kLog{
    QStringLiteral("A log stating the reason for every screenshot, and a record each minute confirming that "
                   "monitoring was running."),
    QStringLiteral("运行日志：每次截图均注明原因；每分钟记录一次，以证明监控正常运行。")};
const TextPair kPrograms{
    QStringLiteral("The programs and windows that are open, and the list of running programs at the time of each "
                   "flagged event."),
    QStringLiteral("打开的程序和窗口；出现标记事项时，当时正在运行的程序清单。")};
const TextPair kKeyboard{
    QStringLiteral("Whether and when the keyboard is in use. Individual keystrokes are never recorded."),
    QStringLiteral("键盘是否在使用及使用时间。不记录具体按键。")};
const TextPair kClipboard{
    QStringLiteral("When the clipboard changes and which program changed it. Clipboard contents are never "
                   "recorded."),
    QStringLiteral("剪贴板的变更时间及变更它的程序。不记录剪贴板内容。")};
const TextPair kMicrophone{
    QStringLiteral("Microphone audio: analyzed continuously on this computer, but saved only when someone speaks "
                   "(together with a transcript) or when keyboard sounds are detected while nothing is being typed "
                   "on this computer. Other people nearby may also be recorded; please take the session in a "
                   "quiet, private place."),
    QStringLiteral("麦克风音频：在本机持续分析，但仅在有人说话（连同转写文字），或本机无输入却检测到键盘声时保存录音。"
                   "周围的人也可能被录入，请在安静、独处的环境中进行。")};
const TextPair kExamPage{
    QStringLiteral("Once monitoring begins, Varnoquin will open the exam page in your default browser."),
    QStringLiteral("监控开始后，瓦诺将在默认浏览器中打开考试页面。")};
const TextPair kAccessCode{
    QStringLiteral("The exam access code is displayed only after monitoring begins, and the time it is displayed "
                   "is recorded."),
    QStringLiteral("考试口令仅在监控开始后显示，显示时间将被记录。")};
const TextPair kLiveAlerts{
    QStringLiteral("Live alerts are enabled for this session. Every minute, a fingerprint containing no content is "
                   "sent to {0}. Each flagged item and its evidence are sent there encrypted so that only your "
                   "examiner can open them, and when the session ends the encrypted evidence package is submitted "
                   "the same way. Items are deleted from the relay once your examiner retrieves them."),
    QStringLiteral("本场次已开启实时提醒：每分钟向 {0} 发送一个不含内容的指纹；出现标记事项时，该事项及其证据加密后发往该地址，"
                   "仅主考人可以打开；场次结束后，加密的证据包也经此自动提交。主考人取走后，中转上的内容即被删除。")};
const TextPair kNeverHeading{QStringLiteral("2. Information never recorded"), QStringLiteral("二、不记录的信息")};
const TextPair kCamera{QStringLiteral("Camera images or facial data."), QStringLiteral("摄像头画面及人脸信息。")};
const TextPair kNothingSent{
    QStringLiteral("Nothing is sent to Pelmarovin Inc., the maker of Varnoquin. Evidence remains on this computer; "
                   "when the session ends it is encrypted so that only your examiner can open it, and you submit "
                   "it yourself."),
    QStringLiteral("不向瓦诺的开发者 Pelmarovin Inc. 发送任何内容。证据保存在本机，场次结束时加密，仅主考人可以打开，"
                   "由您自行提交。")};
const TextPair kNothingReadable{
    QStringLiteral("Nothing is sent to or readable by Pelmarovin Inc., the maker of Varnoquin. Everything that "
                   "passes through the relay is encrypted so that only your examiner can open it, and a copy of the "
                   "evidence package remains on this computer."),
    QStringLiteral("瓦诺的开发者 Pelmarovin Inc. 不接收、也无法读取任何内容。经中转的内容均已加密，仅主考人可以打开；"
                   "证据包在本机另留一份。")};
const TextPair kReviewHeading{QStringLiteral("3. Review and retention"), QStringLiteral("三、复核与保存")};
const TextPair kIndicators{
    QStringLiteral("Flagged items are indicators for human review, not findings. Where there is reasonable doubt, "
                   "no adverse conclusion is drawn."),
    QStringLiteral("标记事项仅为供人工复核的线索，并非结论；存在合理疑问时，不作不利认定。")};
const TextPair kRetention{
    QStringLiteral("Your examiner retains the evidence for the period they have set (30 days by default), after "
                   "which it is deleted automatically."),
    QStringLiteral("主考人按其设定的期限保存证据（默认 30 天），到期自动删除。")};
const TextPair kQuestions{
    QStringLiteral("If you have questions or need an accommodation, contact your examiner before you begin."),
    QStringLiteral("如有疑问或需要个别安排，请在开始前联系主考人。")};

}  // namespace

bool hasLiveAlerts(const session::SessionDescriptor& descriptor)
{
    // A relay address that the relay client refuses (http to another host, no host at all) is
    // never contacted: the notice says what the session will do.
    return evidence::isRelayDeliveryAllowed(descriptor);
}

MonitoringNotice::MonitoringNotice(session::SessionDescriptor descriptor, QWidget* parent)
    : QWidget(parent)
    , m_descriptor(std::move(descriptor))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("monitoringNotice"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    rebuild();
}

QStringList MonitoringNotice::rowTexts() const
{
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->property("vqNoticeRow").toBool())
            texts.append(label->text());
    }
    return texts;
}

void MonitoringNotice::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        rebuild();
    QWidget::changeEvent(event);
}

void MonitoringNotice::rebuild()
{
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const BrandPalette palette = brandPaletteOf(this);
    auto addText = [&](QWidget* parent, const QString& text, TextStyle style) {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setProperty("vqNoticeRow", true);
        applyTextStyle(label, style, this);
        return label;
    };

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("monitoredBox"));
    box->setStyleSheet(QStringLiteral("QFrame#monitoredBox { background: %1; border-radius: 8px; } "
                                      "QFrame#monitoredBox QLabel { color: %2; }")
                           .arg(palette.brandTint.name(), palette.onBrandTint.name()));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->addWidget(addText(box, core::uiText(kMonitored), TextStyle::BodyMedium));
    m_column->addWidget(box);

    auto heading = [&](const TextPair& text) { m_column->addWidget(addText(this, core::uiText(text), TextStyle::TitleSmall)); };
    auto row = [&](QStyle::StandardPixmap icon, const QString& text) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* iconLabel = new QLabel(line);
        iconLabel->setPixmap(style()->standardIcon(icon).pixmap(18, 18));
        iconLabel->setFixedSize(18, 18);
        layout->addWidget(iconLabel, 0, Qt::AlignTop);
        layout->addWidget(addText(line, text, TextStyle::BodyMedium), 1);
        m_column->addWidget(line);
    };
    const session::SessionDescriptor& d = m_descriptor;
    const bool live = hasLiveAlerts(d);

    heading(kRecordedHeading);
    row(QStyle::SP_ComputerIcon, core::uiText(kScreen));
    row(QStyle::SP_BrowserReload, core::uiText(kLog));
    row(QStyle::SP_FileDialogDetailedView, core::uiText(kPrograms));
    row(QStyle::SP_DesktopIcon, core::uiText(kKeyboard));
    row(QStyle::SP_FileDialogContentsView, core::uiText(kClipboard));
    if (d.speechDetection || d.keyboardSoundDetection)
        row(QStyle::SP_MediaVolume, core::uiText(kMicrophone));
    if (d.examUrl)
        row(QStyle::SP_ArrowForward, core::uiText(kExamPage));
    if (session::unmaskAccessCode(d))
        row(QStyle::SP_VistaShield, core::uiText(kAccessCode));
    if (live) {
        const QString host = QUrl(d.relayUrl->trimmed()).host();
        const QString shownHost = elidedToWidth(host, fontMetrics(), 320);
        row(QStyle::SP_DriveNetIcon, core::uiText(core::composeText(kLiveAlerts, {shownHost})));
    }
    heading(kNeverHeading);
    row(QStyle::SP_DialogNoButton, core::uiText(kCamera));
    row(QStyle::SP_DialogNoButton, core::uiText(live ? kNothingReadable : kNothingSent));
    heading(kReviewHeading);
    row(QStyle::SP_DialogApplyButton, core::uiText(kIndicators));
    row(QStyle::SP_TrashIcon, core::uiText(kRetention));
    row(QStyle::SP_MessageBoxQuestion, core::uiText(kQuestions));
}

}  // namespace ui
