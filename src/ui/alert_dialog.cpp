#include "ui/alert_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

AlertDialog::AlertDialog(QWidget* parent, const QString& title, const QString& content)
    : QDialog(parent)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    // Follows the root's locale, palette and fonts like a page does.
    setAttribute(Qt::WA_WindowPropagation);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    heading->setFont(font);
    auto* text = new QLabel(content, this);
    text->setObjectName(QStringLiteral("content"));
    text->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(text);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch();
    layout->addLayout(m_buttons);
}

QPushButton* AlertDialog::addButton(const QString& text, int result, bool filled)
{
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(false);
    if (filled)
        button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    m_buttons->addWidget(button);
    return button;
}

base::Future<int> AlertDialog::ask()
{
    base::Completer<int> closed;
    connect(this, &QDialog::finished, this, [closed](int result) {
        if (!closed.isCompleted())
            closed.complete(result);
    });
    // A dialog destroyed with its parent before it was closed also ends the wait.
    connect(this, &QObject::destroyed, [closed] {
        if (!closed.isCompleted())
            closed.complete(int(QDialog::Rejected));
    });
    setWindowModality(Qt::ApplicationModal);
    open();
    return closed.future();
}

}  // namespace ui
