#include "ui/session_intro_card.h"

#include "base/json.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "ui/brand.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kChooseAnother{QStringLiteral("Choose another"), QStringLiteral("更换")};
const core::TextPair kInterview{QStringLiteral("Interview"), QStringLiteral("面试")};
const core::TextPair kExam{QStringLiteral("Exam"), QStringLiteral("考试")};
const core::TextPair kMinutes{QStringLiteral("{0} min"), QStringLiteral("{0} 分钟")};
const core::TextPair kFingerprint{
    QStringLiteral("Examiner key fingerprint: {0}. Confirm that it matches the fingerprint published by your "
                   "examiner."),
    QStringLiteral("主考人密钥指纹：{0}。请确认与主考人公布的指纹一致。")};
const core::TextPair kWindow{QStringLiteral("Exam window: {0} – {1} (your local time, {2})"),
                             QStringLiteral("考试时段：{0} 至 {1}（本机时间，{2}）")};
const core::TextPair kExaminerWindow{QStringLiteral("In your examiner's time zone: {0} – {1} ({2} {3})"),
                                     QStringLiteral("主考人所在时区：{0} 至 {1}（{2} {3}）")};
const core::TextPair kOutside{
    QStringLiteral("The current time is outside the exam window. The start time of this session will be visible "
                   "to your examiner."),
    QStringLiteral("当前不在考试时段内。本场次的开始时间将对主考人可见。")};

constexpr qint64 kEarlySeconds = 15 * 60;
// The widest a name or fingerprint from the session file is shown within its line.
constexpr int kNameWidth = 320;

std::optional<int> examinerOffset(const session::SessionDescriptor& descriptor)
{
    if (!descriptor.examinerTimeZone || !descriptor.examinerTimeZone->is_object())
        return std::nullopt;
    const auto it = descriptor.examinerTimeZone->find("offsetMinutes");
    if (it == descriptor.examinerTimeZone->end() || !it->is_number_integer())
        return std::nullopt;
    const auto minutes = it->get<std::int64_t>();
    // Beyond the widest offsets in use no zone can be built; such a value is no zone.
    if (minutes * 60 < QTimeZone::MinUtcOffsetSecs || minutes * 60 > QTimeZone::MaxUtcOffsetSecs)
        return std::nullopt;
    return static_cast<int>(minutes);
}

QString examinerZoneId(const session::SessionDescriptor& descriptor)
{
    const auto it = descriptor.examinerTimeZone->find("id");
    if (it == descriptor.examinerTimeZone->end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QDateTime> shifted(const std::optional<QDateTime>& time, int offsetMinutes)
{
    if (!time)
        return std::nullopt;
    return time->toTimeZone(QTimeZone(offsetMinutes * 60));
}

std::optional<QDateTime> local(const std::optional<QDateTime>& time)
{
    if (!time)
        return std::nullopt;
    return time->toLocalTime();
}

}  // namespace

std::optional<QDateTime> examWindowBound(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text->trimmed(), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

bool isInsideExamWindow(const session::SessionDescriptor& descriptor, const QDateTime& now)
{
    if (const std::optional<QDateTime> opens = examWindowBound(descriptor.opensAt);
        opens && now < opens->addSecs(-kEarlySeconds))
        return false;
    if (const std::optional<QDateTime> closes = examWindowBound(descriptor.closesAt); closes && now > *closes)
        return false;
    return true;
}

QString examTimeText(const std::optional<QDateTime>& time)
{
    if (!time)
        return QStringLiteral("—");
    return time->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString zoneText(int offsetMinutes)
{
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offsetMinutes < 0 ? QString(QChar(0x2212)) : QStringLiteral("+"))
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

SessionIntroCard::SessionIntroCard(session::SessionDescriptor descriptor, std::function<void()> chooseAnother,
                                   QWidget* parent)
    : QWidget(parent)
    , m_descriptor(std::move(descriptor))
{
    setObjectName(QStringLiteral("sessionIntroCard"));
    auto* card = new GlassCard(10, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    QVBoxLayout* column = card->contentLayout();

    auto* titleRow = new QHBoxLayout;
    // A title may be of any length: three lines at most.
    m_title = new ElidedLabel(3, card);
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    applyTextStyle(m_title, TextStyle::TitleLarge, card);
    m_choose = new QPushButton(card);
    m_choose->setObjectName(QStringLiteral("chooseAnother"));
    m_choose->setFlat(true);
    m_choose->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, [this] {
        if (m_chooseAnother)
            m_chooseAnother();
    });
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_choose, 0, Qt::AlignTop);
    column->addLayout(titleRow);
    m_facts = textLabel(TextStyle::BodyMedium, QStringLiteral("sessionFacts"), card);
    m_fingerprint = textLabel(TextStyle::BodySmall, QStringLiteral("fingerprint"), card);
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_window = textLabel(TextStyle::BodyMedium, QStringLiteral("examWindow"), card);
    m_examinerWindow = textLabel(TextStyle::BodySmall, QStringLiteral("examinerWindow"), card);
    m_outside = new LevelBadge({}, TagTone::Warn, style()->standardIcon(QStyle::SP_MessageBoxWarning), false, card);
    m_outside->setObjectName(QStringLiteral("outsideWindow"));
    column->addWidget(m_facts);
    column->addWidget(m_fingerprint);
    column->addWidget(m_window);
    column->addWidget(m_examinerWindow);
    column->addWidget(m_outside, 0, Qt::AlignLeft);
    setChooseAnother(std::move(chooseAnother));
    refresh(QDateTime::currentDateTime());
}

void SessionIntroCard::setChooseAnother(std::function<void()> action)
{
    m_chooseAnother = std::move(action);
    m_choose->setEnabled(bool(m_chooseAnother));
}

void SessionIntroCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        refresh(QDateTime::currentDateTime());
    QWidget::changeEvent(event);
}

void SessionIntroCard::refresh(const QDateTime& now)
{
    const session::SessionDescriptor& d = m_descriptor;
    m_title->setFullText(d.title);
    m_choose->setText(core::uiText(kChooseAnother));

    QStringList facts{core::uiText(d.mode == QLatin1String("interview") ? kInterview : kExam)};
    if (!d.examinerName.isEmpty())
        facts.append(elidedToWidth(d.examinerName, m_facts->fontMetrics(), kNameWidth));
    // A limit of no minutes or fewer is no limit, as the session's timing counts it.
    if (d.durationMinutes && *d.durationMinutes > 0)
        facts.append(core::uiText(core::composeText(kMinutes, {QString::number(*d.durationMinutes)})));
    m_facts->setText(facts.join(QStringLiteral(" · ")));
    m_fingerprint->setText(core::uiText(core::composeText(
        kFingerprint, {elidedToWidth(d.examinerFingerprint, m_fingerprint->fontMetrics(), kNameWidth)})));

    const std::optional<QDateTime> opens = examWindowBound(d.opensAt);
    const std::optional<QDateTime> closes = examWindowBound(d.closesAt);
    const bool hasWindow = opens || closes;
    m_window->setVisible(hasWindow);
    m_examinerWindow->setVisible(false);
    m_outside->setVisible(false);
    if (!hasWindow)
        return;
    const QDateTime reference = (opens ? *opens : *closes).toLocalTime();
    const int localOffset = reference.offsetFromUtc() / 60;
    m_window->setText(core::uiText(core::composeText(
        kWindow, {examTimeText(local(opens)), examTimeText(local(closes)), zoneText(localOffset)})));
    if (const std::optional<int> offset = examinerOffset(d); offset && *offset != localOffset) {
        m_examinerWindow->setText(core::uiText(core::composeText(
            kExaminerWindow, {examTimeText(shifted(opens, *offset)), examTimeText(shifted(closes, *offset)),
                              examinerZoneId(d), zoneText(*offset)})));
        m_examinerWindow->setVisible(true);
    }
    if (!isInsideExamWindow(d, now)) {
        m_outside->setLabel(core::uiText(kOutside));
        m_outside->setVisible(true);
    }
}

}  // namespace ui
