#pragma once

#include "session/session_descriptor.h"

#include "core/app_version.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace session {

// The version of this application, against which minCandidateVersion is compared.
using core::kApplicationVersion;

// Compares dotted versions part by part from the left, the shorter padded with
// zeros. A part counts as its value when it is 1 to 18 ASCII digits, else as 0.
// Returns a negative number, zero or a positive number.
int compareDottedVersion(QStringView left, QStringView right);

// The version to show when the descriptor asks for a newer application than
// `applicationVersion`; nullopt when this one may join.
std::optional<QString> requiredAppVersion(const SessionDescriptor& descriptor,
                                          const QString& applicationVersion = QString::fromLatin1(kApplicationVersion));

// The student id the session is bound to (accommodation.studentId), as shown:
// a text as it stands, any other JSON value as its compact JSON text. nullopt
// when the session is bound to no student id.
std::optional<QString> boundStudentId(const SessionDescriptor& descriptor);

// True when the session is bound to a student id and the candidate typed another
// one (trimmed, not empty). An empty typed id is left to the join form.
bool studentIdMismatch(const SessionDescriptor& descriptor, const QString& typedStudentId);

// Only "interview" selects the interview wording; every other mode is an exam.
bool isInterviewMode(const SessionDescriptor& descriptor);

}  // namespace session
