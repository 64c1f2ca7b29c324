#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace ui {

// The one control that chooses the interface language: "System (...)" or one
// of the eight languages by its native name. Choosing saves at once; the
// picker follows the choice when it changes elsewhere.
class LanguagePicker : public QWidget {
    Q_OBJECT
public:
    explicit LanguagePicker(QWidget* parent = nullptr);
    ~LanguagePicker() override;

    QComboBox* list() const { return m_list; }
    // The native name of a language code ("English", "日本語", ...).
    static QString nativeName(const QString& code);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void showChoice();

    QLabel* m_label;
    QComboBox* m_list;
    QLabel* m_hint;
    std::uint64_t m_listener = 0;
};

}  // namespace ui
