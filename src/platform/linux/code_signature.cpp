#include "platform/code_signature.h"

#include <QByteArray>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

namespace {

using Status = CodeSignature::Status;

// Authenticode's signed content type (SPC_INDIRECT_DATA_OBJID).
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr std::uint16_t kCertificateTypePkcsSignedData = 2;
// Program files of several hundred megabytes exist; the digest covers all of it.
constexpr qint64 kMaxFileBytes = qint64(2) << 30;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using AlgorithmPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;

std::uint32_t readLe(const QByteArray& data, qsizetype at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

// Where the parts of a PE image that its digest leaves out lie.
struct PeLayout {
    qsizetype checksumAt = 0;           // 4 bytes
    qsizetype securityDirectoryAt = 0;  // 8 bytes
    qsizetype certificatesAt = 0;
    qsizetype certificatesSize = 0;
};

// None for a file that is not a PE image.
std::optional<PeLayout> peLayout(const QByteArray& data)
{
    if (data.size() < 0x40 || data[0] != 'M' || data[1] != 'Z')
        return std::nullopt;
    const qsizetype header = readLe(data, 0x3C, 4);
    if (header < 0x40 || header + 24 > data.size() || data.mid(header, 4) != QByteArray("PE\0\0", 4))
        return std::nullopt;
    const qsizetype optional = header + 24;
    if (optional + 2 > data.size())
        return std::nullopt;
    const std::uint32_t magic = readLe(data, optional, 2);
    qsizetype countAt = 0;
    if (magic == 0x10B)
        countAt = optional + 92;
    else if (magic == 0x20B)
        countAt = optional + 108;
    else
        return std::nullopt;
    if (countAt + 4 > data.size())
        return std::nullopt;
    PeLayout layout;
    layout.checksumAt = optional + 64;
    layout.securityDirectoryAt = countAt + 4 + 4 * 8;  // directory 4
    const std::uint32_t directories = readLe(data, countAt, 4);
    if (directories < 5 || layout.securityDirectoryAt + 8 > data.size())
        return layout;  // a PE image without a certificate table
    layout.certificatesAt = readLe(data, layout.securityDirectoryAt, 4);
    layout.certificatesSize = readLe(data, layout.securityDirectoryAt + 4, 4);
    return layout;
}

// The digest of the image as signed: everything but the checksum, the certificate table's
// directory entry and the table itself.
QByteArray imageDigest(const QByteArray& data, const PeLayout& layout, const EVP_MD* algorithm)
{
    DigestPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return {};
    const auto add = [&](qsizetype from, qsizetype to) {
        if (to > from)
            EVP_DigestUpdate(context.get(), data.constData() + from, static_cast<std::size_t>(to - from));
    };
    add(0, layout.checksumAt);
    add(layout.checksumAt + 4, layout.securityDirectoryAt);
    add(layout.securityDirectoryAt + 8, layout.certificatesAt);
    add(layout.certificatesAt + layout.certificatesSize, data.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

// One DER element: its tag, where its contents start and how long they are.
struct Element {
    int tag = 0;
    const unsigned char* contents = nullptr;
    long length = 0;
    const unsigned char* end = nullptr;
};

std::optional<Element> readElement(const unsigned char* at, long available)
{
    Element element;
    int tagClass = 0;
    const unsigned char* p = at;
    const int flags = ASN1_get_object(&p, &element.length, &element.tag, &tagClass, available);
    if (flags & 0x80)
        return std::nullopt;
    element.contents = p;
    element.end = p + element.length;
    return element;
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest DigestInfo }; the
// signature covers the contents of the outer SEQUENCE, without its tag and length.
struct IndirectData {
    QByteArray signedContent;
    const EVP_MD* algorithm = nullptr;
    QByteArray digest;
};

std::optional<IndirectData> indirectData(PKCS7* p7)
{
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return std::nullopt;
    PKCS7* inner = p7->d.sign->contents;
    char oid[64] = {};
    OBJ_obj2txt(oid, sizeof oid, inner->type, 1);
    if (QByteArray(oid) != kIndirectDataOid || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE)
        return std::nullopt;
    const ASN1_STRING* sequence = inner->d.other->value.sequence;
    const std::optional<Element> outer = readElement(sequence->data, sequence->length);
    if (!outer || outer->tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    const std::optional<Element> data = readElement(outer->contents, outer->length);
    if (!data)
        return std::nullopt;
    const std::optional<Element> digestInfo = readElement(data->end, outer->end - data->end);
    if (!digestInfo || digestInfo->tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    const unsigned char* p = digestInfo->contents;
    AlgorithmPtr algorithm(d2i_X509_ALGOR(nullptr, &p, digestInfo->length));
    if (!algorithm)
        return std::nullopt;
    const std::optional<Element> digest = readElement(p, digestInfo->end - p);
    if (!digest || digest->tag != V_ASN1_OCTET_STRING)
        return std::nullopt;
    IndirectData result;
    result.signedContent = QByteArray(reinterpret_cast<const char*>(outer->contents), outer->length);
    result.algorithm = EVP_get_digestbyobj(algorithm->algorithm);
    result.digest = QByteArray(reinterpret_cast<const char*>(digest->contents), digest->length);
    if (!result.algorithm)
        return std::nullopt;
    return result;
}

QString displayName(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length < 0)
            continue;
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
        OPENSSL_free(utf8);
        if (!name.isEmpty())
            return name;
    }
    return {};
}

// The certificate of the first signer, as the signature names it (issuer and serial).
X509* firstSignerCertificate(PKCS7* p7)
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1)
        return nullptr;
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    STACK_OF(X509)* certificates = p7->d.sign->cert;
    if (!signer || !signer->issuer_and_serial || !certificates)
        return nullptr;
    return X509_find_by_issuer_and_serial(certificates, signer->issuer_and_serial->issuer,
                                          signer->issuer_and_serial->serial);
}

StorePtr trustStore(const TrustAnchors& anchors)
{
    StorePtr store(X509_STORE_new());
    if (!store)
        return store;
    if (anchors.certificateFiles.isEmpty()) {
        X509_STORE_set_default_paths(store.get());
    } else {
        for (const QString& file : anchors.certificateFiles)
            X509_STORE_load_file(store.get(), QFile::encodeName(file).constData());
    }
    // Code-signing certificates carry their own key usage; no revocation lists are fetched.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

}  // namespace

CodeSignature verifyFileSignature(const QString& path, const TrustAnchors& anchors)
{
    CodeSignature result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return result;
    if (file.size() == 0) {
        result.status = Status::Unsigned;  // not a program image at all
        return result;
    }
    // Mapped, not read: a program file can be large, and only parts of it are looked at twice.
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return result;
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size());

    const std::optional<PeLayout> layout = peLayout(data);
    if (!layout || layout->certificatesSize == 0) {
        result.status = Status::Unsigned;
        return result;
    }
    // One WIN_CERTIFICATE entry: length, revision, type, then the PKCS #7 signed data.
    if (layout->certificatesAt <= layout->securityDirectoryAt || layout->certificatesSize < 8 ||
        layout->certificatesAt + layout->certificatesSize > data.size())
        return result;
    const qsizetype entryLength = readLe(data, layout->certificatesAt, 4);
    if (entryLength < 8 || entryLength > layout->certificatesSize ||
        readLe(data, layout->certificatesAt + 6, 2) != kCertificateTypePkcsSignedData)
        return result;
    const auto* der = reinterpret_cast<const unsigned char*>(data.constData() + layout->certificatesAt + 8);
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(entryLength - 8)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()))
        return result;

    if (X509* signer = firstSignerCertificate(p7.get()))
        result.publisher = displayName(signer);

    const std::optional<IndirectData> content = indirectData(p7.get());
    if (!content || imageDigest(data, *layout, content->algorithm) != content->digest)
        return result;
    StorePtr store = trustStore(anchors);
    BioPtr signedContent(BIO_new_mem_buf(content->signedContent.constData(), static_cast<int>(content->signedContent.size())));
    if (!store || !signedContent)
        return result;
    if (PKCS7_verify(p7.get(), nullptr, store.get(), signedContent.get(), nullptr, PKCS7_BINARY) == 1)
        result.status = Status::Valid;
    return result;
}

}  // namespace platform
