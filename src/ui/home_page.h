#pragma once

#include <QWidget>

namespace ui {

// The first page of the root screen. FIXME: shows the product name until the
// home screen is built.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
};

}  // namespace ui
