#include "ui/running_session_screen.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/task.h"
#include "core/app_state.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "ui/alert_dialog.h"
#include "ui/brand.h"
#include "ui/close_handlers.h"
#include "ui/elided_label.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {
namespace {

const core::TextPair kName{QStringLiteral("Varnoquin"), QStringLiteral("瓦诺")};
const core::TextPair kMonitoring{QStringLiteral("Monitoring"), QStringLiteral("监控中")};
const core::TextPair kCreating{QStringLiteral("Creating evidence package…"), QStringLiteral("正在生成证据包…")};
const core::TextPair kTimeElapsed{QStringLiteral("Time elapsed"), QStringLiteral("已用时间")};
const core::TextPair kMinutesLeft{QStringLiteral("{0} min left"), QStringLiteral("还剩 {0} 分钟")};
const core::TextPair kElapsed{QStringLiteral("elapsed"), QStringLiteral("已用时间")};
const core::TextPair kAccessCode{QStringLiteral("Exam access code"), QStringLiteral("考试口令")};
const core::TextPair kAccessHint{QStringLiteral("Enter this code on the exam page to begin."),
                                 QStringLiteral("请在考试页面输入此口令后开始作答。")};
const core::TextPair kOpenExamPage{QStringLiteral("Open the exam page again"), QStringLiteral("重新打开考试页面")};
const core::TextPair kTileScreen{QStringLiteral("Screen & pages"), QStringLiteral("屏幕与网页")};
const core::TextPair kTileApps{QStringLiteral("Background apps"), QStringLiteral("后台程序")};
const core::TextPair kTileKeyboard{QStringLiteral("This keyboard"), QStringLiteral("本机键盘")};
const core::TextPair kTileMicrophone{QStringLiteral("Microphone"), QStringLiteral("麦克风")};
const core::TextPair kTileModel{QStringLiteral("Local model"), QStringLiteral("本机模型")};
const core::TextPair kTileEncrypted{QStringLiteral("Encrypted"), QStringLiteral("证据加密")};
const core::TextPair kCounters{QStringLiteral("{0} events logged · {1} screenshots"),
                               QStringLiteral("已记录 {0} 条事件 · 截图 {1} 张")};
const core::TextPair kNotice{
    QStringLiteral("Screenshots are taken only when relevant activity occurs, and audio is recorded only when "
                   "someone speaks. Records stay on this computer and are encrypted into the evidence package when "
                   "the session ends. Uncertain findings are not treated as evidence of misconduct. You may "
                   "minimize this window. If Varnoquin is closed before the session ends, the evidence is packaged "
                   "the next time it starts and marked as interrupted."),
    QStringLiteral("仅在出现相关行为时截图、有人说话时录音；记录保存在本机，场次结束时加密打包。无法确定的情况不作为违规"
                   "认定依据。您可以将本窗口最小化；如瓦诺在场次结束前被关闭，下次启动时将自动打包证据，并标注“异常中"
                   "断”。")};
const core::TextPair kFinishInterview{QStringLiteral("Finish interview"), QStringLiteral("结束面试")};
const core::TextPair kFinishExam{QStringLiteral("Finish exam"), QStringLiteral("结束考试")};
const core::TextPair kEndTitle{QStringLiteral("End this session now?"), QStringLiteral("确认结束本场次？")};
const core::TextPair kEndText{
    QStringLiteral("Monitoring will stop and the evidence package will be created. To start again later, you will "
                   "need a continuation code from the examiner."),
    QStringLiteral("监控将停止，并生成证据包。之后如要重新开始，需要主考人提供继续码。")};
const core::TextPair kCancel{QStringLiteral("Cancel"), QStringLiteral("取消")};
const core::TextPair kEndSession{QStringLiteral("End session"), QStringLiteral("结束")};
const core::TextPair kTrayTitle{QStringLiteral("Varnoquin · {0}"), QStringLiteral("瓦诺 · {0}")};

constexpr int kEndChoice = 10;

// The rounded card of the access code: white at 80 %, radius 16.
class CodeCard : public QWidget {
public:
    explicit CodeCard(QWidget* parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 204));
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

enum class TileGlyph { Desktop, Apps, Keyboard, Microphone, Chip, Lock };

// A small line icon for a status tile, drawn into a 24-unit square.
QIcon tileIcon(TileGlyph glyph)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(kTextColor, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case TileGlyph::Desktop:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case TileGlyph::Apps:
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRoundedRect(QRectF(4 + col * 9, 4 + row * 9, 7, 7), 1.5, 1.5);
        break;
    case TileGlyph::Keyboard:
        p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        for (int col = 0; col < 4; ++col)
            p.drawPoint(QPointF(6 + col * 4, 10));
        p.drawLine(QPointF(8, 14), QPointF(16, 14));
        break;
    case TileGlyph::Microphone:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17), QPointF(12, 21));
        break;
    case TileGlyph::Chip:
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        for (int i = 0; i < 3; ++i) {
            const double at = 9 + i * 3;
            p.drawLine(QPointF(at, 3), QPointF(at, 6));
            p.drawLine(QPointF(at, 18), QPointF(at, 21));
            p.drawLine(QPointF(3, at), QPointF(6, at));
            p.drawLine(QPointF(18, at), QPointF(21, at));
        }
        break;
    case TileGlyph::Lock:
        p.drawRoundedRect(QRectF(5, 10, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10));
        p.drawLine(QPointF(16, 9), QPointF(16, 10));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

QFont monospaceFont(const QFont& base)
{
    QFont font = base;
    // The designed families first; the desktop's monospaced fonts stand in for them here.
    font.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("Microsoft YaHei UI"),
                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString formatElapsed(std::chrono::milliseconds elapsed)
{
    const std::int64_t total = std::max<std::int64_t>(0, elapsed.count() / 1000);
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total / 60) % 60;
    const std::int64_t seconds = total % 60;
    const auto two = [](std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return two(minutes) + QLatin1Char(':') + two(seconds);
    return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

RunningSessionScreen::RunningSessionScreen(std::shared_ptr<RunningSession> session, QWidget* parent)
    : QWidget(parent)
    , m_session(std::move(session))
    , m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("runningSessionScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const ScrollingBody scrolling = makeScrollingBody(this, QStringLiteral("runningBody"));
    QScrollArea* scroll = scrolling.area;
    QWidget* body = scrolling.body;
    outer->addWidget(scroll);
    auto* column = new QHBoxLayout(body);
    column->setContentsMargins(16, 20, 16, 20);
    auto* card = new GlassCard(14, body);
    card->setMaximumWidth(420);
    column->addWidget(card);
    QVBoxLayout* layout = card->contentLayout();

    // Header.
    auto* header = new QHBoxLayout;
    header->addWidget(new LogoImage(36, card));
    auto* names = new QVBoxLayout;
    m_name = textLabel(TextStyle::TitleMedium, QStringLiteral("appName"), card, Wrap::No);
    m_subtitle = textLabel(TextStyle::BodySmall, QStringLiteral("sessionLine"), card, Wrap::No);
    m_subtitle->setProperty("vqSecondaryText", true);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(m_name);
    names->addWidget(m_subtitle);
    header->addLayout(names, 1);
    m_chip = new LevelBadge(QString(), TagTone::Brand, {}, true, card);
    m_chip->setObjectName(QStringLiteral("statusChip"));
    header->addWidget(m_chip);
    layout->addLayout(header);

    // The time ring.
    m_ring = new ProgressRing(card);
    m_ring->setObjectName(QStringLiteral("timeRing"));
    m_elapsed = textLabel(TextStyle::DisplayMedium, QStringLiteral("elapsedTime"), m_ring, Wrap::No);
    QFont timeFont = monospaceFont(m_elapsed->font());
    timeFont.setPixelSize(44);
    timeFont.setWeight(QFont::DemiBold);
    timeFont.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    m_elapsed->setFont(timeFont);
    m_elapsed->setAlignment(Qt::AlignCenter);
    m_remaining = textLabel(TextStyle::BodyMedium, QStringLiteral("remainingTime"), m_ring, Wrap::No);
    m_remaining->setProperty("vqSecondaryText", true);
    m_remaining->setAlignment(Qt::AlignCenter);
    m_ring->centreLayout()->addWidget(m_elapsed);
    m_ring->centreLayout()->addWidget(m_remaining);
    layout->addWidget(m_ring, 0, Qt::AlignHCenter);

    // The access code.
    m_codeCard = new CodeCard(card);
    m_codeCard->setObjectName(QStringLiteral("accessCodeCard"));
    auto* codeLayout = new QVBoxLayout(m_codeCard);
    codeLayout->setContentsMargins(16, 12, 16, 12);
    m_codeTitle = textLabel(TextStyle::LabelLarge, QStringLiteral("accessCodeTitle"), m_codeCard, Wrap::No);
    m_code = textLabel(TextStyle::HeadingSmall, QStringLiteral("accessCode"), m_codeCard, Wrap::No);
    QFont codeFont = monospaceFont(m_code->font());
    codeFont.setWeight(QFont::Bold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    m_code->setFont(codeFont);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_codeHint = textLabel(TextStyle::BodySmall, QStringLiteral("accessCodeHint"), m_codeCard);
    codeLayout->addWidget(m_codeTitle);
    codeLayout->addWidget(m_code);
    codeLayout->addWidget(m_codeHint);
    layout->addWidget(m_codeCard);

    m_examPage = new QPushButton(card);
    m_examPage->setObjectName(QStringLiteral("examPageButton"));
    m_examPage->setFlat(true);
    m_examPage->setCursor(Qt::PointingHandCursor);
    connect(m_examPage, &QPushButton::clicked, this, [this] { m_session->openExamPage(); });
    layout->addWidget(m_examPage, 0, Qt::AlignLeft);

    // The six tiles.
    auto* tiles = new QGridLayout;
    tiles->setSpacing(8);
    for (int i = 0; i < 6; ++i) {
        static const TileGlyph glyphs[6] = {TileGlyph::Desktop,    TileGlyph::Apps, TileGlyph::Keyboard,
                                            TileGlyph::Microphone, TileGlyph::Chip, TileGlyph::Lock};
        m_tiles[i] = new StatusPill(tileIcon(glyphs[i]), QString(), false, card);
        m_tiles[i]->setObjectName(QStringLiteral("statusTile%1").arg(i + 1));
        tiles->addWidget(m_tiles[i], i / 2, i % 2);
    }
    layout->addLayout(tiles);

    m_counters = textLabel(TextStyle::BodySmall, QStringLiteral("counters"), card, Wrap::No);
    m_counters->setFont(monospaceFont(m_counters->font()));
    layout->addWidget(m_counters);
    m_notice = textLabel(TextStyle::BodySmall, QStringLiteral("recordingNotice"), card);
    m_notice->setProperty("vqSecondaryText", true);
    m_notice->setTextFormat(Qt::RichText);
    layout->addWidget(m_notice);

    m_finish = new GradientButton(QString(), [this] { endAction(); }, card);
    m_finish->setObjectName(QStringLiteral("finishButton"));
    m_finish->setButtonHeight(46);
    m_finish->setFullWidth(true);
    layout->addWidget(m_finish);
    column->setAlignment(card, Qt::AlignHCenter | Qt::AlignTop);
    rebuild();
}

RunningSessionScreen::~RunningSessionScreen()
{
    *m_alive = false;
    if (m_timer)
        base::currentLoop().cancelTimer(*m_timer);
    removeCloseHandler(this);
    if (m_shownOnce) {
        m_session->setResultScreenOpener({});
        m_session->setChangeListener({});
        core::appState().endSessionHandler = {};
        base::unawaited(disableNotificationArea(), QStringLiteral("notification area"));
    }
}

void RunningSessionScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed under the root now: measure with its theme.
    rebuild();
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    armTimer();
    std::weak_ptr<bool> alive = m_alive;
    m_session->setResultScreenOpener([this, alive] {
        if (!alive.expired() && *alive.lock())
            goToResultScreen();
    });
    m_session->setChangeListener([this, alive] {
        if (!alive.expired() && *alive.lock())
            rebuild();
    });
    RunningSessionControls controls;
    controls.isEnding = [session = m_session] { return session->isEnding(); };
    controls.endSession = [session = m_session] { return session->finishSession(); };
    controls.moveOn = [this, alive] {
        if (!alive.expired() && *alive.lock())
            goToResultScreen();
    };
    installCloseHandler(this, runningSessionCloseHandler(std::move(controls)));
    // The desktop session ends: end this one, then move on.
    core::appState().endSessionHandler = [this, alive, session = m_session]() -> base::Future<void> {
        return [](std::weak_ptr<bool> alive, RunningSessionScreen* screen,
                  std::shared_ptr<RunningSession> session) -> base::Task<void> {
            base::Future<void> finishing = session->finishSession();
            try {
                co_await finishing;
            } catch (const std::exception&) {
                // The end result carries the failure to the result screen.
            }
            if (!alive.expired() && *alive.lock())
                screen->goToResultScreen();
        }(alive, this, session);
    };
    base::unawaited(enableNotificationArea(
                        core::uiText(core::composeText(kTrayTitle, {elidedToLength(m_session->title(), 100)}))),
                    QStringLiteral("notification area"));
}

void RunningSessionScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        rebuild();
    QWidget::changeEvent(event);
}

void RunningSessionScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideSubtitle();
}

void RunningSessionScreen::elideSubtitle()
{
    m_subtitle->setText(elidedToWidth(m_subtitleLine, m_subtitle->fontMetrics(), std::max(40, m_subtitle->width())));
}

void RunningSessionScreen::armTimer()
{
    std::weak_ptr<bool> alive = m_alive;
    m_timer = base::currentLoop().startTimer(std::chrono::seconds(1), [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        m_timer.reset();
        rebuild();
        armTimer();
    });
}

QString RunningSessionScreen::elapsedText() const { return m_elapsed->text(); }
QString RunningSessionScreen::remainingText() const { return m_remaining->text(); }
QString RunningSessionScreen::countersText() const { return m_counters->text(); }
QString RunningSessionScreen::chipText() const { return m_chip->label(); }

void RunningSessionScreen::rebuild()
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const RunningSession& session = *m_session;
    const base::WallTime now = base::currentLoop().wallNow();
    const base::WallTime from = session.countingStart();
    const milliseconds elapsed = duration_cast<milliseconds>(now - from);

    m_name->setText(core::uiText(kName));
    QString line = session.title();
    if (!session.examinerName().isEmpty())
        line += QStringLiteral(" · ") + session.examinerName();
    m_subtitle->setToolTip(elidedToLength(line, kMaxShownCharacters));
    m_subtitleLine = line;
    elideSubtitle();
    m_chip->setLabel(core::uiText(session.isEnding() ? kCreating : kMonitoring));
    // A little room over the measured text: elision rounds the advance up.
    m_chip->setMinimumWidth(m_chip->sizeHint().width() + 4);

    m_ring->setLabel(core::uiText(kTimeElapsed));
    m_elapsed->setText(formatElapsed(elapsed));
    if (const std::optional<base::WallTime> deadline = session.deadline()) {
        const std::int64_t totalSeconds = duration_cast<seconds>(*deadline - from).count();
        const std::int64_t elapsedSeconds = duration_cast<seconds>(elapsed).count();
        std::optional<double> progress;
        if (totalSeconds > 0)
            progress = std::clamp(double(elapsedSeconds) / double(totalSeconds), 0.0, 1.0);
        else
            progress = 1.0;
        m_ring->setValue(progress);
        const std::int64_t left = duration_cast<std::chrono::minutes>(*deadline - now).count();
        m_remaining->setText(core::uiText(
            core::composeText(kMinutesLeft, {QString::number(std::clamp<std::int64_t>(left, 0, 9999))})));
    } else {
        m_ring->setValue(std::nullopt);
        m_remaining->setText(core::uiText(kElapsed));
    }

    const std::optional<QString> code = session.examAccessCode();
    m_codeCard->setVisible(code.has_value());
    m_codeTitle->setText(core::uiText(kAccessCode));
    m_code->setText(code.value_or(QString()));
    m_codeHint->setText(core::uiText(kAccessHint));

    m_examPage->setVisible(!session.examUrl().isEmpty());
    m_examPage->setText(QStringLiteral("↗ ") + core::uiText(kOpenExamPage));

    const bool usesMicrophone = session.speechDetection() || session.keyboardSoundDetection();
    const struct {
        const core::TextPair& label;
        bool active;
    } tiles[6] = {
        {kTileScreen, true},
        {kTileApps, true},
        {kTileKeyboard, true},
        {kTileMicrophone, usesMicrophone && session.microphoneMonitoringStarted()},
        {kTileModel, session.modelServiceStarted()},
        {kTileEncrypted, true},
    };
    for (int i = 0; i < 6; ++i) {
        m_tiles[i]->setLabel(core::uiText(tiles[i].label));
        m_tiles[i]->setOk(tiles[i].active);
    }

    m_counters->setText(core::uiText(core::composeText(
        kCounters, {QString::number(session.eventsLogged()), QString::number(session.screenshotsTaken())})));
    m_notice->setText(QStringLiteral("<div style=\"line-height:165%\">%1</div>")
                          .arg(core::uiText(kNotice).toHtmlEscaped()));
    m_finish->setText(core::uiText(session.mode() == QStringLiteral("interview") ? kFinishInterview : kFinishExam));
    m_finish->setEnabled(!session.isEnding() && !m_asking);
}

void RunningSessionScreen::endAction()
{
    if (m_asking || m_session->isEnding())
        return;
    base::unawaited(runEndAction(), QStringLiteral("end session"));
}

base::Task<void> RunningSessionScreen::runEndAction()
{
    m_asking = true;
    std::shared_ptr<bool> alive = m_alive;
    auto* dialog = new AlertDialog(this, core::uiText(kEndTitle), core::uiText(kEndText));
    dialog->setObjectName(QStringLiteral("endSessionDialog"));
    dialog->addButton(core::uiText(kCancel), QDialog::Rejected);
    dialog->addButton(core::uiText(kEndSession), kEndChoice, true);
    base::Future<int> asked = dialog->ask();
    const int choice = co_await asked;
    if (!*alive)
        co_return;
    m_asking = false;
    if (choice != kEndChoice)
        co_return;
    base::Future<void> finishing = m_session->finishSession();
    rebuild();  // the chip and the button follow the end at once
    std::shared_ptr<RunningSession> session = m_session;
    try {
        co_await finishing;
    } catch (const std::exception&) {
        // The end result tells the result screen what went wrong.
    }
    if (!*alive)
        co_return;
    goToResultScreen();
}

void RunningSessionScreen::goToResultScreen()
{
    // A window hidden in the notification area still moves on.
    if (m_moved)
        return;
    m_moved = true;
    replacePage(this, new SubmissionResultScreen(m_session->endResult()));
}

}  // namespace ui
