#pragma once

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace ui {

class ActionCard;
class HomeStartup;

// The first page: taking an exam or interview, the device check, and the
// way to the settings and the About page. After its first frame it runs the
// start-up steps with the open argument given at start.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(std::optional<QString> openArgument, QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeStartup& startup() const { return *m_startup; }
    QToolButton* settingsButton() const { return m_settings; }
    QToolButton* aboutButton() const { return m_about; }
    ActionCard* joinCard() const { return m_join; }
    ActionCard* deviceCheckCard() const { return m_deviceCheck; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();

    std::optional<QString> m_openArgument;
    std::unique_ptr<HomeStartup> m_startup;
    bool m_startupRan = false;
    QToolButton* m_settings;
    QToolButton* m_about;
    ActionCard* m_join;
    ActionCard* m_deviceCheck;
    QLabel* m_maker;
};

}  // namespace ui
