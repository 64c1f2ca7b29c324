#include "base/json.h"
#include "core/json_state_file.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "ui/brand.h"
#include "ui/caption_bar.h"
#include "ui/elided_label.h"
#include "ui/examiner_approval_dialog.h"
#include "ui/join_screen.h"
#include "ui/monitoring_notice.h"
#include "ui/prewarm.h"
#include "ui/session_intro_card.h"
#include "ui/window_frame.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zlib.h>

namespace {

session::SessionDescriptor sampleDescriptor()
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("final-exam-2026");
    d.title = QStringLiteral("Final exam");
    d.createdAt = QStringLiteral("2026-05-01T08:00:00.000Z");
    d.examinerName = QStringLiteral("Dr. Lin");
    d.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    d.examinerFingerprint = QStringLiteral("ab12-cd34");
    d.durationMinutes = 90;
    return d;
}

QByteArray sessionFileBytes(const session::SessionDescriptor& d)
{
    return QByteArray::fromStdString(base::compactJson(session::writeSessionFile(d)));
}

QString examLinkFor(const QByteArray& json)
{
    uLongf size = compressBound(json.size());
    QByteArray packed(static_cast<qsizetype>(size), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(json.constData()),
             json.size());
    packed.resize(static_cast<qsizetype>(size));
    return QStringLiteral("varnoquin://join/")
           + QString::fromLatin1(packed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void clickWidget(QWidget* widget, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

class JoinFlowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::resetPrewarm();
        hostFrame = std::make_unique<channel::MethodChannel>(*hostMessenger, QStringLiteral("pelmarovin/window_frame"));
        hostFrame->setMethodCallHandler([this](channel::MethodCall call) {
            frameCalls.append(call.method);
            if (call.method == QStringLiteral("state"))
                return base::Future<channel::MethodResult>::ready(channel::MethodResult::success(
                    channel::ValueMap{{"maximized", channel::Value(true)}, {"active", channel::Value(false)}}));
            return base::Future<channel::MethodResult>::ready(channel::MethodResult::success());
        });
    }
    void TearDown() override
    {
        UiTest::TearDown();
        ui::resetPrewarm();
    }

    std::unique_ptr<channel::MethodChannel> hostFrame;
    QStringList frameCalls;
};

}  // namespace

TEST_F(JoinFlowTest, CaptionBarSendsFrameCallsAndFollowsTheReportedState)
{
    auto* bar = new ui::CaptionBar;
    ASSERT_TRUE(loop.runUntil([&] { return frameCalls.contains(QStringLiteral("state")); }));
    // The host says the window is maximized and inactive.
    ASSERT_TRUE(loop.runUntil([&] { return bar->maximizeButton()->glyph() == QChar(0xE923); }));
    EXPECT_EQ(bar->maximizeButton()->label().en, QStringLiteral("Restore"));
    EXPECT_NEAR(bar->minimizeButton()->glyphColour().alphaF(), 0.4, 0.01);

    hostFrame->invokeWithoutReply(QStringLiteral("maximizedChanged"), channel::Value(false));
    hostFrame->invokeWithoutReply(QStringLiteral("activeChanged"), channel::Value(true));
    ASSERT_TRUE(loop.runUntil([&] { return bar->maximizeButton()->glyph() == QChar(0xE922); }));
    EXPECT_EQ(bar->maximizeButton()->accessibleName(), QStringLiteral("Maximize"));
    EXPECT_NEAR(bar->minimizeButton()->glyphColour().alphaF(), 0.9, 0.01);

    frameCalls.clear();
    bar->minimizeButton()->click();
    bar->maximizeButton()->click();
    bar->closeButton()->click();
    clickWidget(bar->dragArea(), Qt::RightButton);
    QWidget* drag = bar->dragArea();
    const QPointF at(5, 5);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, drag->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(drag, &twice);
    QMouseEvent press(QEvent::MouseButtonPress, at, drag->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(drag, &press);
    const QPointF moved(40, 5);
    QMouseEvent move(QEvent::MouseMove, moved, drag->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(drag, &move);
    ASSERT_TRUE(loop.runUntil([&] { return frameCalls.size() == 6; }));
    EXPECT_EQ(frameCalls, (QStringList{QStringLiteral("minimize"), QStringLiteral("toggleMaximize"),
                                       QStringLiteral("close"), QStringLiteral("systemMenu"),
                                       QStringLiteral("toggleMaximize"), QStringLiteral("startDrag")}));

    // A press that leaves the button runs nothing.
    frameCalls.clear();
    QEvent leave(QEvent::Leave);
    bar->closeButton()->setDown(true);
    QCoreApplication::sendEvent(bar->closeButton(), &leave);
    EXPECT_FALSE(bar->closeButton()->isDown());
    loop.runUntilIdle();
    EXPECT_TRUE(frameCalls.isEmpty());
    delete bar;
}

TEST_F(JoinFlowTest, WithoutAHostTheCaptionKeepsItsStartState)
{
    hostFrame.reset();
    auto* bar = new ui::CaptionBar;
    loop.runUntilIdle();
    EXPECT_EQ(bar->maximizeButton()->glyph(), QChar(0xE922));
    EXPECT_TRUE(ui::windowFrameState().active.value());
    delete bar;
}

TEST_F(JoinFlowTest, ApprovalDialogShowsTheRequestAndStoresAMatchingCode)
{
    QTemporaryDir folder;
    session::RequestCode request;
    request.sessionId = QStringLiteral("final-exam-2026");
    request.studentId = QStringLiteral("S-001");
    request.name = QStringLiteral("测试考生");
    request.requestId = QStringLiteral("0123456789abcdef");
    request.count = 2;
    request.createdAt = QStringLiteral("2026-05-04T09:03:07.250Z");
    session::SessionTimeStatus status;
    status.interruptions = 2;
    controller::ContinuationPrompt prompt{sampleDescriptor(), status, QStringLiteral("approval"), request,
                                          QString(), session::resumeFileIn(folder.path())};
    prompt.descriptor.examinerName.clear();
    session::storePendingRequest(prompt.resumeFile, request, {});

    auto* dialog = new ui::ExaminerApprovalDialog(prompt);
    auto answer = dialog->ask();
    auto* codeView = dialog->findChild<ui::RequestCodeView*>(QStringLiteral("requestCode"));
    ASSERT_NE(codeView, nullptr);
    EXPECT_EQ(codeView->toPlainText(), session::encodeRequestCode(request));
    EXPECT_EQ(labelText(dialog, QStringLiteral("reason")),
              QStringLiteral("This session has been interrupted 2 time(s); your examiner allows 0 without approval. "
                             "To continue, ask your examiner for a continuation code."));
    EXPECT_TRUE(labelText(dialog, QStringLiteral("sendInstruction")).contains(QStringLiteral("your examiner")));

    auto* code = dialog->findChild<QLineEdit*>(QStringLiteral("continuationCode"));
    code->setText(QStringLiteral("1W0128HK8HAPCXYKDX"));
    dialog->verify();
    EXPECT_EQ(labelText(dialog, QStringLiteral("codeError")),
              QStringLiteral("This continuation code does not match the request. Check the code with your examiner."));
    EXPECT_FALSE(answer.isReady());

    // The grouped, lower-case form with blanks around it is the same code.
    code->setText(QStringLiteral("  lw0l28-hk8hap-cxykdc "));
    dialog->verify();
    ASSERT_TRUE(loop.runUntilComplete(answer));
    EXPECT_TRUE(answer.result());
    const std::vector<session::ContinuationGrant> grants =
        session::readGrants(prompt.resumeFile, request.sessionId, request.studentId);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].code, QStringLiteral("lw0l28-hk8hap-cxykdc"));
    EXPECT_EQ(grants[0].extraMinutes, 15);
    EXPECT_FALSE(session::readPendingRequest(prompt.resumeFile, request.sessionId, request.studentId));
}

TEST_F(JoinFlowTest, OpeningShowsTheMessagesOfBadInputAndLoadsAGoodSession)
{
    QTemporaryDir folder;
    auto* join = new ui::JoinScreen;
    const struct {
        const char* what;
        QString link;
        QString error;
    } cases[] = {
        {"no link", QStringLiteral("https://example.org/x"), QStringLiteral("This is not a Varnoquin exam link.")},
        {"cut short", examLinkFor(sessionFileBytes(sampleDescriptor())).left(40),
         QStringLiteral("The exam link is incomplete. Please copy the entire link.")},
        {"array", examLinkFor("[1,2]"), QStringLiteral("This is not a Varnoquin session file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto loading = join->loadExamLink(c.link);
        ASSERT_TRUE(loop.runUntilComplete(loading));
        EXPECT_EQ(join->errorText(), c.error);
        EXPECT_FALSE(join->loadedSession());
    }

    // A file one byte over the limit is refused.
    const QString big = folder.filePath(QStringLiteral("big.varnoquin-session"));
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes = sessionFileBytes(sampleDescriptor());
    bytes.append(QByteArray(1'048'577 - bytes.size(), ' '));
    file.write(bytes);
    file.close();
    auto refused = join->loadSessionFile(big);
    ASSERT_TRUE(loop.runUntilComplete(refused));
    EXPECT_EQ(join->errorText(), QStringLiteral("This is not a Varnoquin session file."));

    // A FIFO without a writer is no session file: refused at once, not waited on.
    const QString fifo = folder.filePath(QStringLiteral("fifo.varnoquin-session"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    join->loadExamLink(QStringLiteral("https://example.org/x"));
    auto fromFifo = join->loadSessionFile(fifo);
    ASSERT_TRUE(loop.runUntilComplete(fromFifo));
    EXPECT_EQ(join->errorText(), QStringLiteral("This is not a Varnoquin session file."));

    // A link with line breaks and trailing slashes loads as if it were clean.
    QString link = examLinkFor(sessionFileBytes(sampleDescriptor()));
    link.insert(30, QStringLiteral("\n  "));
    auto loaded = join->loadExamLink(link + QStringLiteral("//"));
    ASSERT_TRUE(loop.runUntilComplete(loaded));
    ASSERT_TRUE(join->loadedSession());
    EXPECT_EQ(join->loadedSession()->title, QStringLiteral("Final exam"));
    EXPECT_FALSE(join->errorText());
    EXPECT_EQ(labelText(join, QStringLiteral("sessionFacts")), QStringLiteral("Exam · Dr. Lin · 90 min"));

    // A pasted link goes through the same flow; an empty paste changes nothing.
    session::SessionDescriptor pastedSession = sampleDescriptor();
    pastedSession.title = QStringLiteral("Pasted");
    for (const QString& text : {QStringLiteral("   "), examLinkFor(sessionFileBytes(pastedSession))}) {
        auto pasting = join->pasteExamLink();
        QDialog* dialog = openDialog(QStringLiteral("pasteLinkDialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("linkField"))->setPlainText(text);
        click(dialog, QStringLiteral("Open"));
        ASSERT_TRUE(loop.runUntilComplete(pasting));
    }
    EXPECT_EQ(join->loadedSession()->title, QStringLiteral("Pasted"));
    delete join;
}

TEST_F(JoinFlowTest, ALaterLoadWinsAndBeginFollowsTheForm)
{
    auto* join = new ui::JoinScreen;
    session::SessionDescriptor second = sampleDescriptor();
    second.title = QStringLiteral("Second");
    second.accommodation = base::Json{{"studentId", "A17"}};
    second.mode = QStringLiteral("interview");
    auto first = join->loadExamLink(QStringLiteral("nope"));
    auto later = join->loadExamLink(examLinkFor(sessionFileBytes(second)));
    ASSERT_TRUE(loop.runUntilComplete(first));
    ASSERT_TRUE(loop.runUntilComplete(later));
    EXPECT_FALSE(join->errorText());
    ASSERT_TRUE(join->loadedSession());
    EXPECT_EQ(join->loadedSession()->title, QStringLiteral("Second"));

    EXPECT_FALSE(join->canBegin());
    join->nameInput()->setText(QStringLiteral("  Ada "));
    join->numberInput()->setText(QStringLiteral("a17"));
    join->consentBox()->setChecked(true);
    EXPECT_FALSE(join->canBegin());
    EXPECT_EQ(labelText(join, QStringLiteral("numberError")),
              QStringLiteral("This session file is issued to A17 only. Use the session file your examiner issued to you."));
    join->numberInput()->setText(QStringLiteral("A17"));
    EXPECT_TRUE(join->canBegin());
    EXPECT_TRUE(join->beginButton()->hasAction());

    // While the start runs, Begin and loading are refused.
    int startsAsked = 0;
    base::Completer<void> startRuns;
    ui::setJoinStartAction([&](std::shared_ptr<controller::JoinContext> context) {
        ++startsAsked;
        EXPECT_EQ(context->nameText(), QStringLiteral("Ada"));
        context->setBusy(true);
        return startRuns.future();
    });
    join->begin();
    join->begin();
    EXPECT_EQ(startsAsked, 1);
    EXPECT_TRUE(join->isStarting());
    EXPECT_FALSE(join->beginButton()->hasAction());
    EXPECT_EQ(join->beginButton()->text(), QStringLiteral("Starting…"));
    auto refused = join->loadExamLink(examLinkFor(sessionFileBytes(sampleDescriptor())));
    ASSERT_TRUE(loop.runUntilComplete(refused));
    EXPECT_EQ(join->loadedSession()->title, QStringLiteral("Second"));
    startRuns.complete();
    ui::setJoinStartAction({});
    delete join;
}

TEST_F(JoinFlowTest, IntroCardAndNoticeShowTheDescriptorsFields)
{
    session::SessionDescriptor d = sampleDescriptor();
    d.opensAt = QStringLiteral("2026-06-01T10:00:00Z");
    d.closesAt = QStringLiteral("2026-06-01T12:00:00Z");
    d.examinerTimeZone = base::Json{{"id", "Asia/Kolkata"}, {"offsetMinutes", 330}};
    ui::SessionIntroCard card(d, {});
    const QDateTime opens = QDateTime::fromString(*d.opensAt, Qt::ISODate);
    card.refresh(opens.addSecs(-16 * 60));
    EXPECT_TRUE(card.findChild<ui::LevelBadge*>(QStringLiteral("outsideWindow"))->isVisibleTo(&card));
    card.refresh(opens.addSecs(-14 * 60));
    EXPECT_FALSE(card.findChild<ui::LevelBadge*>(QStringLiteral("outsideWindow"))->isVisibleTo(&card));
    EXPECT_TRUE(labelText(&card, QStringLiteral("examinerWindow"))
                    .endsWith(QStringLiteral("2026-06-01 15:30 – 2026-06-01 17:30 (Asia/Kolkata UTC+05:30)")));
    EXPECT_EQ(ui::zoneText(-90), QStringLiteral("UTC\u221201:30"));

    // Only the end given: the start reads "—". A bound that does not parse counts as absent.
    session::SessionDescriptor endOnly = sampleDescriptor();
    endOnly.opensAt = QString();
    endOnly.closesAt = QStringLiteral("2026-06-01T12:00:00Z");
    ui::SessionIntroCard endCard(endOnly, {});
    EXPECT_TRUE(labelText(&endCard, QStringLiteral("examWindow")).startsWith(QStringLiteral("Exam window: — – ")));
    endOnly.closesAt = QStringLiteral("soon");
    ui::SessionIntroCard noWindow(endOnly, {});
    EXPECT_FALSE(noWindow.findChild<QLabel*>(QStringLiteral("examWindow"))->isVisibleTo(&noWindow));
    EXPECT_TRUE(ui::isInsideExamWindow(endOnly, QDateTime::currentDateTime()));

    d.speechDetection = false;
    d.keyboardSoundDetection = false;
    d.relayUrl = QStringLiteral("https://relay.example.org/v1");
    ui::MonitoringNotice quiet(d);
    const QString rows = quiet.rowTexts().join(QLatin1Char('\n'));
    EXPECT_FALSE(rows.contains(QStringLiteral("Microphone audio")));
    // A relay address without its write token is no live alert.
    EXPECT_FALSE(rows.contains(QStringLiteral("Live alerts")));
    d.keyboardSoundDetection = true;
    d.relayWriteToken = QStringLiteral("token");
    ui::MonitoringNotice live(d);
    const QString liveRows = live.rowTexts().join(QLatin1Char('\n'));
    EXPECT_TRUE(liveRows.contains(QStringLiteral("Microphone audio")));
    EXPECT_TRUE(liveRows.contains(QStringLiteral("sent to relay.example.org.")));
    EXPECT_TRUE(liveRows.contains(QStringLiteral("Nothing is sent to or readable by")));
}

TEST_F(JoinFlowTest, PrewarmStartsTheModelOnceAndStopsWhatItStarted)
{
    core::appState().appStarted = true;
    int starts = 0;
    int stops = 0;
    ui::PrewarmServices services;
    services.startModel = [&] {
        ++starts;
        monitor::ModelServiceStart started;
        started.client = monitor::ModelClient{};
        return ui::ModelStart::ready(started);
    };
    services.stopModel = [&](monitor::ModelClient) {
        ++stops;
        return base::Future<void>::ready();
    };
    ui::setPrewarmServices(services);

    auto* join = new ui::JoinScreen;
    const QString link = examLinkFor(sessionFileBytes(sampleDescriptor()));
    for (int i = 0; i < 2; ++i) {
        auto loading = join->loadExamLink(link);
        ASSERT_TRUE(loop.runUntilComplete(loading));
    }
    loop.runUntilIdle();
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(ui::currentPrewarm());
    EXPECT_EQ(ui::currentPrewarm()->owner, join);

    session::SessionDescriptor other = sampleDescriptor();
    other.sessionId = QStringLiteral("other-exam");
    auto switching = join->loadExamLink(examLinkFor(sessionFileBytes(other)));
    ASSERT_TRUE(loop.runUntilComplete(switching));
    loop.runUntilIdle();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(starts, 2);

    // The session takes the model of its session; leaving then stops nothing more.
    const ui::ModelStart taken = ui::takeOrStartModel(other);
    loop.runUntilIdle();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(taken.isReady());
    EXPECT_FALSE(ui::takePrewarmedModel(other));
    delete join;
    loop.runUntilIdle();
    EXPECT_EQ(stops, 1);

    // A session without a pre-warm starts its own.
    const ui::ModelStart own = ui::takeOrStartModel(sampleDescriptor());
    loop.runUntilIdle();
    EXPECT_TRUE(own.isReady());
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(stops, 1);
}

TEST_F(JoinFlowTest, LongTitlesAndNamesAreElidedAndTheNoticeKeepsItsWidth)
{
    struct Shown {
        int noticeWidth = 0;
        int noticeTop = 0;
        int bodyWidth = 0;
        int viewportWidth = 0;
    };
    const auto show = [&](const session::SessionDescriptor& d, ui::JoinScreen*& join) {
        join = new ui::JoinScreen;
        join->resize(1360, 828);
        join->show();
        auto loading = join->loadExamLink(examLinkFor(sessionFileBytes(d)));
        EXPECT_TRUE(loop.runUntilComplete(loading));
        loop.runUntilIdle();
        QCoreApplication::processEvents();
        Shown shown;
        const auto* notice = join->findChild<ui::MonitoringNotice*>();
        if (!notice) {
            ADD_FAILURE() << "not loaded: " << join->errorText().value_or(QString()).toStdString();
            return shown;
        }
        shown.noticeWidth = notice->width();
        shown.noticeTop = notice->mapTo(join->findChild<QWidget*>(QStringLiteral("joinBody")), QPoint()).y();
        shown.bodyWidth = join->findChild<QWidget*>(QStringLiteral("joinBody"))->width();
        shown.viewportWidth = join->findChild<QScrollArea*>(QStringLiteral("joinScroll"))->viewport()->width();
        return shown;
    };
    ui::JoinScreen* plainJoin = nullptr;
    const Shown plain = show(sampleDescriptor(), plainJoin);

    session::SessionDescriptor hostile = sampleDescriptor();
    hostile.title = QStringLiteral("Final exam ").repeated(81'818);
    hostile.examinerName = QStringLiteral("Dr. ") + QString(50'000, QLatin1Char('N'));
    hostile.examinerFingerprint = QString(20'000, QLatin1Char('f'));
    hostile.durationMinutes = -5;
    ui::JoinScreen* join = nullptr;
    const Shown long_ = show(hostile, join);
    // The notice keeps its width and its place, below a title of three lines at most.
    EXPECT_EQ(long_.noticeWidth, plain.noticeWidth);
    EXPECT_LE(long_.bodyWidth, long_.viewportWidth);

    // The title: three lines at most, each within the label, the last one cut.
    auto* title = join->findChild<ui::ElidedLabel*>(QStringLiteral("sessionTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(long_.noticeTop, plain.noticeTop + 4 * title->fontMetrics().lineSpacing());
    const QStringList lines = title->shownLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_LE(title->fontMetrics().horizontalAdvance(line), title->contentsRect().width());
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    EXPECT_FALSE(title->toolTip().isEmpty());

    // The name and the fingerprint are cut within their lines; a limit of -5 minutes is no limit.
    auto* facts = join->findChild<QLabel*>(QStringLiteral("sessionFacts"));
    const QStringList parts = facts->text().split(QStringLiteral(" · "));
    ASSERT_EQ(parts.size(), 2) << facts->text().left(200).toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("Exam"));
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("Dr. N")) && parts[1].endsWith(QChar(0x2026)));
    EXPECT_LE(facts->fontMetrics().horizontalAdvance(parts[1]), 320);
    EXPECT_LE(facts->width(), title->width() + 200);
    const QString fingerprint = labelText(join, QStringLiteral("fingerprint"));
    EXPECT_LT(fingerprint.size(), 200);
    EXPECT_TRUE(fingerprint.contains(QChar(0x2026)));
    delete join;
    delete plainJoin;

    // A relay address the relay client would refuse is never contacted: no live alerts.
    session::SessionDescriptor refused = sampleDescriptor();
    refused.relayUrl = QStringLiteral("http://relay.example.org/v1");
    refused.relayWriteToken = QStringLiteral("token");
    EXPECT_FALSE(ui::MonitoringNotice(refused).rowTexts().join(QLatin1Char('\n')).contains(QStringLiteral("Live alerts")));
}
