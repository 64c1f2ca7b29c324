#pragma once

#include "session/session_descriptor.h"

#include <QString>
#include <QStringView>

namespace session {

inline constexpr char kExamLinkPrefix[] = "varnoquin://join/";
inline constexpr qsizetype kMaxExamLinkLength = 2'097'152;  // UTF-16 units, before trimming
inline constexpr qsizetype kMaxExamLinkPayloadBytes = 1'048'576;  // inflated

inline constexpr char kNotAnExamLink[] = "不是瓦诺的考试链接";
inline constexpr char kIncompleteExamLink[] = "考试链接不完整，请把整个链接复制下来";

// True when the trimmed text begins with the link prefix, ASCII letters compared
// without regard to case.
bool isExamLink(QStringView text);

// Reads an exam link: the prefix, then the session file's JSON, zlib-compressed
// and Base64-encoded (either alphabet, padding optional), possibly
// percent-encoded and broken by white space or a trailing "/" when copied.
// Throws FormatError kNotAnExamLink for a text that is no link, kIncompleteExamLink
// for a payload that does not decode or inflates past its limit, and then the
// errors of parseSessionUtf8.
SessionDescriptor readExamLink(const QString& link);

}  // namespace session
