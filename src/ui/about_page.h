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
// version and legal line above the toolkit's own page and the list of
// registered notices, each of which opens its text.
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

// The licence text of one component, in a view of its own that scrolls.
class LegalNoticePage : public QWidget {
    Q_OBJECT
public:
    LegalNoticePage(const QString& packageName, const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    QString m_packageName;
    PageHeader* m_header;
};

// Pushes the About page onto the root's page stack.
void openAboutPage();

}  // namespace ui
