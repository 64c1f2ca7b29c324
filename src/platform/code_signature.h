#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The code signature of a program file and who signed it.
struct CodeSignature {
    enum class Status { Valid, Unsigned, Invalid };
    Status status = Status::Invalid;
    // The signer certificate's display name (common name, else unit, organisation or
    // e-mail address); empty when there is none. Read also when the signature is invalid.
    QString publisher;
};

// Where trusted signers come from: the system's certificate store, or (tests) these
// certificate files alone.
struct TrustAnchors {
    QStringList certificateFiles;
};

// Checks the Authenticode signature of a PE file: the image digest, the signature over it,
// and the signer's chain to a trusted root, with no revocation checks and no network. A file
// that is not a PE image (an ELF program, say), or a PE image without a signature, is
// unsigned; a missing or unreadable file, or any failed check, is invalid. Any thread.
CodeSignature verifyFileSignature(const QString& path, const TrustAnchors& anchors = {});

}  // namespace platform
