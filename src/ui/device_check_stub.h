#pragma once

#include <QWidget>

namespace ui {

// The device check screen. FIXME: stand-in page with its title and a back
// button; the checks of memory, displays, local model and microphone come
// with the monitoring services.
class DeviceCheckScreen : public QWidget {
    Q_OBJECT
public:
    explicit DeviceCheckScreen(QWidget* parent = nullptr);
};

}  // namespace ui
