#include "ui/device_check_stub.h"

#include "core/ui_text.h"
#include "ui/about_page.h"

#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kTitle{QStringLiteral("Device check"), QStringLiteral("设备自检")};

}  // namespace

DeviceCheckScreen::DeviceCheckScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceCheckScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new PageHeader(this);
    header->setTitle(core::uiText(kTitle));
    layout->addWidget(header);
    layout->addStretch();
}

}  // namespace ui
