#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace platform {
class DataProtection;
}

namespace core {

// Internal messages of failed local protection; screens show their English texts.
inline constexpr char kProtectFailed[] = "DPAPI 加密失败";
inline constexpr char kUnprotectFailed[] = "DPAPI 解密失败";

// Stored files that hold protected bytes begin with these 8 bytes, followed by
// the bare blob. This system reads such files but writes bare blobs only.
inline constexpr char kProtectedFileMarker[] = "VRNQDP01";

// The current user's protection, keyed by the file under the user's config
// folder (never under the data root). Made anew when that folder changes.
std::shared_ptr<platform::DataProtection> currentUserProtection();

// Protects bytes, the empty list included, so that only the current user can
// read them back. Throws base::StateError kProtectFailed.
QByteArray protectLocalSecret(QByteArrayView bytes);
QByteArray protectLocalSecret(platform::DataProtection& protection, QByteArrayView bytes);

// Gives back the bytes that protectLocalSecret protected. Throws
// base::StateError kUnprotectFailed for anything else.
QByteArray unprotectLocalSecret(QByteArrayView blob);
QByteArray unprotectLocalSecret(platform::DataProtection& protection, QByteArrayView blob);

}  // namespace core
