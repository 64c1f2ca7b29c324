#pragma once

#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QDateTime>
#include <QString>

namespace evidence {

inline constexpr char kPackageExtension[] = ".varnoquin";

// A name part that every file system accepts: runs of anything but ASCII
// letters, digits, "." and "-" become one "-", repeated "-" collapse, "-" and
// "." are cut from both ends, and at most 40 characters remain (cut again at
// the end after shortening).
QString sanitizeNamePart(const QString& text);

// "<title>_<studentId>_<YYYYMMDD-HHMM>", each part sanitised; the title falls
// back to "Varnoquin" and an empty student id is left out. `localNow` is the
// local time of saving.
QString packageBaseName(const session::SessionDescriptor& descriptor, const session::CandidateIdentity& candidate,
                        const QDateTime& localNow);

// The first of "<base>.varnoquin", "<base>-2.varnoquin", "<base>-3.varnoquin",
// ... that does not exist in `folder`, as a full path.
QString firstFreePackagePath(const QString& folder, const QString& baseName);

}  // namespace evidence
