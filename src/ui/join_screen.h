#pragma once

#include "base/future.h"
#include "controller/session_start_action.h"
#include "core/app_state.h"
#include "session/session_descriptor.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui {

class GradientButton;
class MonitoringNotice;
class SessionIntroCard;

// What the Begin button runs: the session start of the controller, given the
// screen as its join context. The application installs it with the services
// that make a session controller on this computer.
using JoinStartAction = std::function<base::Future<void>(std::shared_ptr<controller::JoinContext> context)>;
void setJoinStartAction(JoinStartAction action);
bool hasJoinStartAction();

// "Join a session": loads an exam link or a session file, shows what the
// session is and what it records, takes the candidate's name, number and
// consent, and begins the session.
class JoinScreen : public QWidget {
    Q_OBJECT
public:
    // Opened for a link or a file, the screen loads it when it is first shown.
    explicit JoinScreen(std::optional<core::JoinTarget> target = std::nullopt, QWidget* parent = nullptr);
    ~JoinScreen() override;

    const std::optional<core::JoinTarget>& target() const { return m_target; }
    const std::optional<session::SessionDescriptor>& loadedSession() const { return m_descriptor; }
    const std::optional<QString>& errorText() const { return m_error; }
    bool hasConsent() const { return m_consent; }
    bool isStarting() const { return m_starting; }
    bool isStarted() const { return m_started; }
    bool canBegin() const;

    // The load flow: a later load always wins over an earlier one still
    // running; nothing loads while a session is being started.
    base::Future<void> loadSessionFile(QString path);
    base::Future<void> loadExamLink(QString link);
    base::Future<void> pickSessionFile();
    base::Future<void> pasteExamLink();
    // Runs the Begin flow when canBegin().
    void begin();

    QLineEdit* nameInput() const { return m_name; }
    QLineEdit* numberInput() const { return m_number; }
    QCheckBox* consentBox() const { return m_consentBox; }
    GradientButton* beginButton() const { return m_begin; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class JoinScreenContext;

    base::Future<void> load(std::function<base::Task<session::SessionDescriptor>()> reader);
    base::Task<void> runLoad(std::function<base::Task<session::SessionDescriptor>()> reader);
    void setLoaded(std::optional<session::SessionDescriptor> descriptor);
    void setError(std::optional<QString> text);
    void setStarting(bool starting);
    void rebuildSession();
    void refresh();
    void retranslate();
    bool isShownScreen() const;

    std::optional<core::JoinTarget> m_target;
    bool m_targetLoaded = false;
    std::optional<session::SessionDescriptor> m_descriptor;
    std::optional<QString> m_error;
    bool m_consent = false;
    std::uint64_t m_loadCounter = 0;
    bool m_starting = false;
    bool m_started = false;
    std::shared_ptr<controller::JoinContext> m_context;

    QLabel* m_title;
    QPushButton* m_language;
    QWidget* m_empty;
    QLabel* m_emptyText;
    QPushButton* m_paste;
    QPushButton* m_open;
    QWidget* m_loaded;
    QVBoxLayout* m_sessionColumn;
    SessionIntroCard* m_card = nullptr;
    QLabel* m_versionNotice;
    MonitoringNotice* m_notice = nullptr;
    QVBoxLayout* m_noticeSlot;
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_numberLabel;
    QLineEdit* m_number;
    QLabel* m_numberHelp;
    QLabel* m_numberError;
    QCheckBox* m_consentBox;
    GradientButton* m_begin;
    QLabel* m_errorLabel;
};

}  // namespace ui
