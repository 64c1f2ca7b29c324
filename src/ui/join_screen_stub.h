#pragma once

#include "core/app_state.h"

#include <QWidget>

namespace ui {

// The join screen for an exam link or a session file.
// FIXME: stand-in that only names what it was given; reading the link or file,
// the join rules and the start action come with the session descriptor.
class JoinScreen : public QWidget {
    Q_OBJECT
public:
    explicit JoinScreen(core::JoinTarget target, QWidget* parent = nullptr);
    const core::JoinTarget& target() const { return m_target; }

private:
    core::JoinTarget m_target;
};

}  // namespace ui
