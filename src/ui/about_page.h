#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace ui {

// The product's edition line, version and maker.
inline constexpr char kProductName[] = "Varnoquin";
inline constexpr char kProductVersion[] = "0.4.14";
QString legalLine();

// A page's header row: a back button and the page title.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QPushButton* backButton() const { return m_back; }

private:
    QPushButton* m_back;
    QLabel* m_title;
};

// The About page: the edition, the legal line, the privacy paragraph and the
// way to the open-source notices.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    PageHeader* m_header;
    QLabel* m_edition;
    QLabel* m_privacyHeading;
    QLabel* m_privacy;
    QPushButton* m_licences;
};

// The notices of the components built into the program: the product name,
// version and legal line above the list of registered notices, and the
// toolkit's own page.
class OpenSourceNoticesPage : public QWidget {
    Q_OBJECT
public:
    explicit OpenSourceNoticesPage(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    PageHeader* m_header;
    QPushButton* m_aboutToolkit;
};

// Pushes the About page onto the root's page stack.
void openAboutPage();

}  // namespace ui
