#pragma once

#include "base/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace codecs {
class ZipArchive;
}

namespace evidence {

// The message of an archive that the examiner's importer would refuse.
inline constexpr char kNotAPackageMessage[] = "不是瓦诺的证据包";

// Limits that sealing and the importer share.
inline constexpr std::size_t kMaxArchiveEntries = 200'000;
inline constexpr std::int64_t kMaxEntryBytes = 536'870'912;
inline constexpr std::int64_t kMaxTotalEntryBytes = 4'294'967'296;
inline constexpr qsizetype kMaxPathSegment = 255;

// The path with every "\" turned into "/". Throws base::FormatError
// kNotAPackageMessage when a segment is empty or longer than 255 characters,
// ends with "." or a space, holds one of < > : " | ? * or a control character,
// or is a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and
// LPT0-9, also with ¹ ² ³, alone or before spaces and a "."). So absolute
// names, doubled "/", "." and ".." never pass.
QString checkEntryPath(const QString& path);

// Fails when the archive breaks a rule: more than 200000 entries, a file
// entry above 512 MiB or a total above 4 GiB (PackageSizeLimitError), a
// symbolic link, or a name that checkEntryPath refuses (folders tested without
// their trailing "/").
void checkEvidenceArchive(const codecs::ZipArchive& archive);

// Lists the archive's directory with the zip reader and checks it. Blocks.
void verifySealedArchive(const QString& archiveFile);

// The hidden folder beside a package that its sealing writes into, and the
// lock file in it that the sealing holds while it works.
inline constexpr char kSealingFolderPrefix[] = ".varnoquin-";
inline constexpr char kSealingLockName[] = "in-use";

// Packs `folder` into a zip archive in a scratch file without a name (beside
// the folder; it never outlives the process), checks it as the importer will,
// seals it for the examiner (the decoded 32-byte key) in a hidden folder
// beside `target` and renames it onto `target`. Either the complete package
// lies at `target` or nothing does; the folder itself is never changed, and
// the hidden folder is removed in every case but a kill. Fails with
// PackageSizeLimitError, base::FormatError kNotAPackageMessage,
// base::FileSystemError or the envelope's errors.
base::Task<void> sealEvidencePackage(QString target, QByteArray examinerPublicKey, QString sessionId, QString folder);

// Removes what sealings that were killed left: the hidden folders in the
// package folders that no sealing holds, and the plain copies that earlier
// builds kept in the system's temporary folder ("varnoquin-seal-XXXXXX").
// Only folders of the current user, by those exact names. Never fails.
void removeSealingLeftovers(const QStringList& packageFolders) noexcept;

}  // namespace evidence
