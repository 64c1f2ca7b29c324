#pragma once

#include <QString>

#include <exception>

class QWidget;

namespace ui {

// The text a screen shows for `error`, in the interface language around
// `context`: technical prefixes stripped, known internal (Chinese) messages
// translated, unknown Chinese messages replaced by a general sentence.
QString errorText(const QWidget* context, const std::exception& error);
QString errorText(const QWidget* context, const std::exception_ptr& error);

// The same for a message text and a language code.
QString localizeErrorMessage(const QString& message, const QString& language);

// Whether the text holds a character of the CJK Unified Ideographs block.
bool containsChinese(const QString& text);

}  // namespace ui
