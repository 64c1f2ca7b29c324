#include "ui/home_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ui {

HomePage::HomePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Varnoquin"), this);
    name->setObjectName(QStringLiteral("productName"));
    name->setAlignment(Qt::AlignCenter);
    QFont font = name->font();
    font.setPointSizeF(font.pointSizeF() * 2.5);
    font.setBold(true);
    name->setFont(font);
    layout->addWidget(name);
}

}  // namespace ui
