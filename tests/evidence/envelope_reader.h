#pragma once

// The examiner's side of the evidence envelope, written apart from the writer
// with OpenSSL directly, so that the tests check the format and not the
// writer against itself.

#include "base/json.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace evidence_test {

struct OpenedEnvelope {
    QByteArray headerBytes;
    base::Json header;
    std::vector<QByteArray> nonces;
    QByteArray plaintext;
};

struct ChunkFrame {
    qsizetype offset = 0;  // of the length field
    qsizetype size = 0;    // 4 + 12 + L
};

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    return file.readAll();
}

inline std::vector<ChunkFrame> chunkFrames(const QByteArray& envelope)
{
    const auto headerLength = qFromLittleEndian<quint32>(envelope.constData() + 8);
    std::vector<ChunkFrame> frames;
    qsizetype at = 12 + static_cast<qsizetype>(headerLength);
    while (at + 4 <= envelope.size()) {
        const auto length = qFromLittleEndian<quint32>(envelope.constData() + at);
        frames.push_back({at, 16 + static_cast<qsizetype>(length)});
        at += 16 + static_cast<qsizetype>(length);
    }
    return frames;
}

inline QByteArray examinerKey(const QByteArray& examinerPrivate, const QByteArray& ephemeralPublic,
                              const QByteArray& salt, const QByteArray& info)
{
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(examinerPrivate.constData()), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(ephemeralPublic.constData()), 32);
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
    unsigned char shared[32];
    std::size_t sharedLength = 32;
    const bool agreed = derive && EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1
                        && EVP_PKEY_derive(derive, shared, &sharedLength) == 1;
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    if (!agreed)
        throw std::runtime_error("key agreement failed");

    EVP_PKEY_CTX* hkdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    QByteArray key(32, '\0');
    std::size_t keyLength = 32;
    const bool derived =
        hkdf && EVP_PKEY_derive_init(hkdf) == 1 && EVP_PKEY_CTX_set_hkdf_md(hkdf, EVP_sha256()) == 1
        && EVP_PKEY_CTX_set1_hkdf_salt(hkdf, reinterpret_cast<const unsigned char*>(salt.constData()),
                                       static_cast<int>(salt.size()))
               == 1
        && EVP_PKEY_CTX_set1_hkdf_key(hkdf, shared, 32) == 1
        && EVP_PKEY_CTX_add1_hkdf_info(hkdf, reinterpret_cast<const unsigned char*>(info.constData()),
                                       static_cast<int>(info.size()))
               == 1
        && EVP_PKEY_derive(hkdf, reinterpret_cast<unsigned char*>(key.data()), &keyLength) == 1;
    EVP_PKEY_CTX_free(hkdf);
    if (!derived)
        throw std::runtime_error("HKDF failed");
    return key;
}

inline QByteArray gcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
                          const QByteArray& ciphertext, const QByteArray& tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray plain(ciphertext.size(), '\0');
    int written = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1
              && EVP_DecryptInit_ex(context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    reinterpret_cast<const unsigned char*>(nonce.constData()))
                     == 1
              && EVP_DecryptUpdate(context, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.constData()),
                                   static_cast<int>(aad.size()))
                     == 1;
    if (ok && !ciphertext.isEmpty()) {
        ok = EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                               reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                               static_cast<int>(ciphertext.size()))
             == 1;
        total = written;
    }
    QByteArray tagCopy = tag;
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) == 1;
    unsigned char tail[16];
    ok = ok && EVP_DecryptFinal_ex(context, tail, &written) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok || total + written != ciphertext.size())
        throw std::runtime_error("chunk does not authenticate");
    return plain;
}

// Opens an envelope with the examiner's private key, checking the key check
// and every chunk's authentication; throws std::runtime_error on any fault.
inline OpenedEnvelope openEnvelope(const QByteArray& envelope, const QByteArray& examinerPrivate,
                                   const char* kdfLabel, const char* keyCheckLabel)
{
    if (envelope.size() < 12 || envelope.left(8) != "VRNQEV01")
        throw std::runtime_error("no magic");
    OpenedEnvelope opened;
    const auto headerLength = qFromLittleEndian<quint32>(envelope.constData() + 8);
    opened.headerBytes = envelope.mid(12, headerLength);
    opened.header = base::parseJson(opened.headerBytes);
    const QString sessionId = QString::fromStdString(opened.header["sessionId"].get<std::string>());
    const QByteArray ephemeral =
        QByteArray::fromBase64(QByteArray::fromStdString(opened.header["ephemeralPublicKey"].get<std::string>()));
    const QByteArray salt = QByteArray::fromBase64(QByteArray::fromStdString(opened.header["salt"].get<std::string>()));
    const QByteArray key = examinerKey(examinerPrivate, ephemeral, salt, QByteArray(kdfLabel) + '|' + sessionId.toUtf8());

    unsigned char digest[32];
    const QByteArray checkInput = QByteArray(keyCheckLabel) + key;
    SHA256(reinterpret_cast<const unsigned char*>(checkInput.constData()), static_cast<std::size_t>(checkInput.size()),
           digest);
    if (QByteArray(reinterpret_cast<const char*>(digest), 32).toHex().left(32).toStdString()
        != opened.header["keyCheck"].get<std::string>())
        throw std::runtime_error("key check differs");

    qsizetype at = 12 + static_cast<qsizetype>(headerLength);
    bool sawLast = false;
    for (quint64 index = 0; at < envelope.size(); ++index) {
        if (sawLast)
            throw std::runtime_error("data after the last chunk");
        const auto length = static_cast<qsizetype>(qFromLittleEndian<quint32>(envelope.constData() + at));
        if (length < 16 || at + 16 + length > envelope.size())
            throw std::runtime_error("truncated frame");
        const QByteArray nonce = envelope.mid(at + 4, 12);
        const QByteArray ciphertext = envelope.mid(at + 16, length - 16);
        const QByteArray tag = envelope.mid(at + 16 + length - 16, 16);
        at += 16 + length;
        const bool last = at == envelope.size();
        QByteArray aad = opened.headerBytes;
        aad.append(9, '\0');
        qToLittleEndian(index, aad.data() + opened.headerBytes.size());
        aad[aad.size() - 1] = last ? 1 : 0;
        opened.plaintext += gcmOpen(key, nonce, aad, ciphertext, tag);
        opened.nonces.push_back(nonce);
        sawLast = last;
    }
    if (!sawLast)
        throw std::runtime_error("no chunk");
    return opened;
}

}  // namespace evidence_test
