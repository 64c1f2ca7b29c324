#include "ui/join_screen_stub.h"

#include "core/ui_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui {

JoinScreen::JoinScreen(core::JoinTarget target, QWidget* parent)
    : QWidget(parent)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("joinScreen"));
    auto* layout = new QVBoxLayout(this);
    const bool link = m_target.kind == core::JoinTarget::Kind::ExamLink;
    auto* heading = new QLabel(link ? core::uiText(QStringLiteral("Exam link"), QStringLiteral("考试链接"))
                                     : core::uiText(QStringLiteral("Session file"), QStringLiteral("场次文件")), this);
    auto* argument = new QLabel(m_target.argument, this);
    argument->setObjectName(QStringLiteral("joinArgument"));
    argument->setWordWrap(true);
    argument->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(heading);
    layout->addWidget(argument);
    layout->addStretch();
}

}  // namespace ui
